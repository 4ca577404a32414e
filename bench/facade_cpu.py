#!/usr/bin/env python3
"""CPU per played second of a 1080p clip through the in-process facade against the Player alone.

Both play the same clip in real time with audio on the null device, through orvel-play, in turns:
  orvel-play --facade    the product library's CreateSDKVideoPlayer: its video thread converts
                         every frame to ARGB and hands it to the tool's callback
  orvel-play --argb      the Player itself, the tool's own thread taking and converting frames
The CPU seconds (user + system) per second of media (medians) are set against each other.

usage: bench/facade_cpu.py [--build DIR] [--seconds N] [--rounds N] [--clip FILE]
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from player_cpu import (clip_of, common_arguments, cpu_per_second, media_seconds,  # noqa: E402
                        print_table, tool)


def main():
    args = common_arguments().parse_args()
    player = tool(args.build, "tools", "orvel-play")
    with tempfile.TemporaryDirectory() as workdir:
        clip = clip_of(args, workdir)
        seconds = media_seconds(clip)
        env = dict(os.environ, ORVEL_WAVE_DEVICE="null")
        runs = [("Player (--argb)", [player, "--argb", "--quiet", clip], env),
                ("facade (--facade)", [player, "--facade", "--quiet", clip], env)]
        results = cpu_per_second(runs, seconds, args.rounds)
    print_table(runs, results, seconds, args.rounds)
    base, facade = results[runs[0][0]][0], results[runs[1][0]][0]
    print(f"ratio facade/Player CPU per played second: {facade / base:.2f}")


if __name__ == "__main__":
    main()
