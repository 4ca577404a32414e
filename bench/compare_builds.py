#!/usr/bin/env python3
"""Two builds of the engine side by side: the decode time of orvel_decoder_bench and the CPU per
played second of orvel-play --argb on the same 1080p clip, run in turns (before, after, before,
...) so that both see the same machine, and printed as medians with the after/before ratio.

usage: bench/compare_builds.py --before DIR --after DIR [--rounds N] [--seconds N] [--cpus N]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from player_cpu import make_clip, measure, media_seconds  # noqa: E402


def decode_seconds(build, cpus):
    out = subprocess.run([os.path.join(build, "bench", "orvel_decoder_bench"), str(cpus)],
                         check=True, capture_output=True, text=True).stdout
    match = re.search(r"^Decoder: ([0-9.]+) s", out, re.M)
    if not match:
        sys.exit(f"unexpected output of the decoder benchmark:\n{out}")
    return float(match.group(1))


def play_cpu(build, clip, seconds):
    player = os.path.join(build, "tools", "orvel-play")
    cpu, _, _ = measure([player, "--argb", "--quiet", clip],
                        dict(os.environ, ORVEL_WAVE_DEVICE="null"))
    return cpu / seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", required=True)
    parser.add_argument("--after", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--cpus", type=int, default=4)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as workdir:
        clip = os.path.join(workdir, "1080p.mp4")
        make_clip(clip, args.seconds)
        seconds = media_seconds(clip)
        results = {"decode s": ([], []), "play cpu/media s": ([], [])}
        for round_ in range(args.rounds):
            for side, build in enumerate((args.before, args.after)):
                results["decode s"][side].append(decode_seconds(build, args.cpus))
                results["play cpu/media s"][side].append(play_cpu(build, clip, seconds))
            print(f"round {round_ + 1} of {args.rounds} done", file=sys.stderr)

    print(f"{'measure':<18} {'before':>9} {'after':>9} {'after/before':>13}")
    for name, (before, after) in results.items():
        b, a = statistics.median(before), statistics.median(after)
        print(f"{name:<18} {b:>9.3f} {a:>9.3f} {a / b:>13.3f}")


if __name__ == "__main__":
    main()
