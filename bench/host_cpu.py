#!/usr/bin/env python3
"""CPU per played second of a 1080p clip through the player process against the facade in-process.

Both play the same clip in real time with audio on the null device:
  orvel-host + orvel-player   the system's own deployment: every frame written into the video
                              shared memory, 1003 over the pipe, the host copying it out under
                              the event (orvel-host waits for orvel-player, so its CPU counts)
  orvel-play --facade         the product library's CreateSDKVideoPlayer in-process, frames
                              handed to the tool's callback
The CPU seconds (user + system) are divided by the seconds of media, over several runs (median),
and the two-process figure is set against the in-process one as a ratio.

usage: bench/host_cpu.py [--build DIR] [--seconds N] [--runs N] [--clip FILE]
"""
import argparse
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from player_cpu import ROOT, make_clip, measure, media_seconds  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--clip", help="a clip of your own instead of the generated one")
    args = parser.parse_args()
    play = os.path.join(args.build, "tools", "orvel-play")
    host = os.path.join(args.build, "tools", "orvel-host")
    for tool in (play, host):
        if not os.access(tool, os.X_OK):
            sys.exit(f"{tool} is missing: build it first")

    with tempfile.TemporaryDirectory() as workdir:
        clip = args.clip
        if not clip:
            clip = os.path.join(workdir, "1080p.mp4")
            make_clip(clip, args.seconds)
        seconds = media_seconds(clip)
        env = dict(os.environ, ORVEL_WAVE_DEVICE="null", XDG_DATA_HOME=workdir)
        runs = [("facade (in-process)", [play, "--facade", "--quiet", clip]),
                ("player process", [host, "--quiet", "--timeout", str(seconds * 4 + 30), clip])]

        print(f"clip: {seconds:.1f} s of 1080p H.264 + AAC, {args.runs} runs each (median)")
        print(f"{'run':<20} {'cpu s':>7} {'wall s':>7} {'cpu/media s':>12}")
        results = {}
        for name, command in runs:
            measured = [measure(command, env) for _ in range(args.runs)]
            cpu = statistics.median(m[0] for m in measured)
            wall = statistics.median(m[1] for m in measured)
            results[name] = cpu / seconds
            print(f"{name:<20} {cpu:>7.2f} {wall:>7.2f} {cpu / seconds:>12.3f}")
        base, process = results[runs[0][0]], results[runs[1][0]]
        print(f"ratio player process/facade CPU per played second: {process / base:.2f}")


if __name__ == "__main__":
    main()
