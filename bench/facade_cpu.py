#!/usr/bin/env python3
"""CPU per played second of a 1080p clip through the in-process facade against the Player alone.

Both play the same clip in real time with audio on the null device, through orvel-play:
  orvel-play --facade    the product library's CreateSDKVideoPlayer: its video thread converts
                         every frame to ARGB and hands it to the tool's callback
  orvel-play --argb      the Player itself, the tool's own thread taking and converting frames
The CPU seconds (user + system) are divided by the seconds of media, over several runs (median),
and the facade's are set against the Player's as a ratio, with each one's peak resident memory.

usage: bench/facade_cpu.py [--build DIR] [--seconds N] [--runs N] [--clip FILE]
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
    player = os.path.join(args.build, "tools", "orvel-play")
    if not os.access(player, os.X_OK):
        sys.exit(f"{player} is missing: build the orvel-play target first")

    with tempfile.TemporaryDirectory() as workdir:
        clip = args.clip
        if not clip:
            clip = os.path.join(workdir, "1080p.mp4")
            make_clip(clip, args.seconds)
        seconds = media_seconds(clip)
        env = dict(os.environ, ORVEL_WAVE_DEVICE="null")
        runs = [("Player (--argb)", [player, "--argb", "--quiet", clip]),
                ("facade (--facade)", [player, "--facade", "--quiet", clip])]

        print(f"clip: {seconds:.1f} s of 1080p H.264 + AAC, {args.runs} runs each (median)")
        print(f"{'run':<18} {'cpu s':>7} {'wall s':>7} {'cpu/media s':>12} {'peak RSS MiB':>13}")
        results = {}
        for name, command in runs:
            measured = [measure(command, env) for _ in range(args.runs)]
            cpu = statistics.median(m[0] for m in measured)
            wall = statistics.median(m[1] for m in measured)
            rss = max(m[2] for m in measured)
            results[name] = cpu / seconds
            print(f"{name:<18} {cpu:>7.2f} {wall:>7.2f} {cpu / seconds:>12.3f} {rss:>13.1f}")
        base, facade = results[runs[0][0]], results[runs[1][0]]
        print(f"ratio facade/Player CPU per played second: {facade / base:.2f}")


if __name__ == "__main__":
    main()
