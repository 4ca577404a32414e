#!/usr/bin/env python3
"""Time to the first frame, as processes side by side on each 1080p H.264 clip (cpu_runs.py), both
pinned to the same CPU set and run in turns: `orvel-play --frames 1` (opens the clip through the
Player and exits once it has taken the first frame) against `ffprobe -read_intervals %+#1
-show_frames` (opens it, reads the first packet and decodes its frame). Prints the median and p95
wall time of each and their ratio.

usage: bench/first_frame.py [--build DIR] [--runs N] [--cpus N | --cpu-list L]
                            [--clips own,typical] [--clip FILE] [--clip-dir DIR]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cpu_runs import (choose_cpus, clips_of, common_arguments, format_cpus,  # noqa: E402
                      null_audio, pinned, tool)


def wall_ms(command, env=None):
    start = time.monotonic()
    subprocess.run(command, check=True, env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.monotonic() - start) * 1000


def p95(values):
    return sorted(values)[min(len(values) - 1, int(len(values) * 0.95))]


def main():
    parser = common_arguments(default_seconds=5)
    parser.add_argument("--runs", type=int, default=21)
    args = parser.parse_args()
    player = tool(args.build, "tools", "orvel-play")
    cpus = choose_cpus(args)
    with tempfile.TemporaryDirectory() as workdir:
        env = null_audio(XDG_DATA_HOME=workdir)
        for clip in clips_of(args, workdir):
            ours, theirs = [], []
            for _ in range(args.runs):
                ours.append(wall_ms(pinned([player, "--quiet", "--frames", "1", clip.path], cpus),
                                    env))
                theirs.append(wall_ms(pinned(["ffprobe", "-v", "error", "-read_intervals", "%+#1",
                                              "-show_frames", "-select_streams", "v:0",
                                              clip.path], cpus)))
            print(f"\nclip {clip.name} ({clip.description}); pinned to CPUs {format_cpus(cpus)} "
                  f"({len(cpus)}); {args.runs} runs each")
            print(f"{'run':<34} {'median ms':>10} {'p95 ms':>8}")
            print(f"{'orvel-play --frames 1':<34} {statistics.median(ours):>10.1f} "
                  f"{p95(ours):>8.1f}")
            print(f"{'ffprobe -read_intervals %+#1':<34} {statistics.median(theirs):>10.1f} "
                  f"{p95(theirs):>8.1f}")
            print(f"ratio orvel-play / ffprobe: "
                  f"{statistics.median(ours) / statistics.median(theirs):.2f}")


if __name__ == "__main__":
    main()
