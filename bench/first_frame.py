#!/usr/bin/env python3
"""Time to the first frame, as processes side by side on the same 1080p H.264 clip, run in turns:
`orvel-play --frames 1` (opens the clip through the Player and exits once it has taken the first
frame) against `ffprobe -read_intervals %+#1 -show_frames` (opens it, reads the first packet and
decodes its frame). Prints the median and p95 wall time of each and their ratio.

usage: bench/first_frame.py [--build DIR] [--runs N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from player_cpu import ROOT, make_clip  # noqa: E402


def wall_ms(command, env=None):
    start = time.monotonic()
    subprocess.run(command, check=True, env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.monotonic() - start) * 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("--runs", type=int, default=21)
    args = parser.parse_args()
    player = os.path.join(args.build, "tools", "orvel-play")
    with tempfile.TemporaryDirectory() as workdir:
        clip = os.path.join(workdir, "1080p.mp4")
        make_clip(clip, 5)
        ours, theirs = [], []
        env = dict(os.environ, ORVEL_WAVE_DEVICE="null")
        for _ in range(args.runs):
            ours.append(wall_ms([player, "--quiet", "--frames", "1", clip], env))
            theirs.append(wall_ms(["ffprobe", "-v", "error", "-read_intervals", "%+#1",
                                   "-show_frames", "-select_streams", "v:0", clip]))

    def p95(values):
        return sorted(values)[min(len(values) - 1, int(len(values) * 0.95))]

    print(f"{'run':<34} {'median ms':>10} {'p95 ms':>8}")
    print(f"{'orvel-play --frames 1':<34} {statistics.median(ours):>10.1f} {p95(ours):>8.1f}")
    print(f"{'ffprobe -read_intervals %+#1':<34} {statistics.median(theirs):>10.1f} "
          f"{p95(theirs):>8.1f}")
    print(f"ratio orvel-play / ffprobe: {statistics.median(ours) / statistics.median(theirs):.2f}")


if __name__ == "__main__":
    main()
