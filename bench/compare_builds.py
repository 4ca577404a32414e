#!/usr/bin/env python3
"""Two builds of the engine side by side: the decode time of orvel_decoder_bench and the CPU per
played second of orvel-play --argb on each clip, every command pinned to the same CPU set and run
in turns (before, after, after, before, ...) so that both see the same machine; printed as the
medians of each side and the after/before ratio taken round by round, with its spread.

usage: bench/compare_builds.py --before DIR --after DIR [--rounds N] [--seconds N]
                               [--cpus N | --cpu-list L] [--clips own,typical] [--clip-dir DIR]
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cpu_runs import (choose_cpus, clips_of, common_arguments, format_cpus,  # noqa: E402
                      format_ratio, measure, null_audio, pinned)


def decode_seconds(build, cpus):
    # The benchmark pins itself and its ffmpeg child to the first N CPUs it is given: all of them.
    out = subprocess.run(pinned([os.path.join(build, "bench", "orvel_decoder_bench"),
                                 str(len(cpus))], cpus),
                         check=True, capture_output=True, text=True).stdout
    match = re.search(r"^Decoder: ([0-9.]+) s", out, re.M)
    if not match:
        sys.exit(f"unexpected output of the decoder benchmark:\n{out}")
    return float(match.group(1))


def play_cpu(build, clip, cpus, env):
    player = os.path.join(build, "tools", "orvel-play")
    return measure([player, "--argb", "--quiet", clip.path], env, cpus).cpu / clip.seconds


def main():
    parser = common_arguments(default_seconds=10, build=False)
    parser.add_argument("--before", required=True)
    parser.add_argument("--after", required=True)
    args = parser.parse_args()
    cpus = choose_cpus(args)

    with tempfile.TemporaryDirectory() as workdir:
        env = null_audio(XDG_DATA_HOME=workdir)
        clips = clips_of(args, workdir)
        measures = [("decode s", lambda build: decode_seconds(build, cpus))]
        for clip in clips:
            measures.append((f"play cpu/media s, {clip.name}",
                             lambda build, clip=clip: play_cpu(build, clip, cpus, env)))
        results = {name: ([], []) for name, _ in measures}
        for round_ in range(args.rounds):
            # Each round turns the order, so that neither build always runs first.
            sides = ((0, args.before), (1, args.after))
            if round_ % 2:
                sides = sides[::-1]
            for name, run in measures:
                for side, build in sides:
                    results[name][side].append(run(build))
            print(f"round {round_ + 1} of {args.rounds} done", file=sys.stderr)

    print(f"pinned to CPUs {format_cpus(cpus)} ({len(cpus)}); {args.rounds} paired rounds")
    print(f"{'measure':<26} {'before':>9} {'after':>9}  after/before")
    for name, (before, after) in results.items():
        b, a = statistics.median(before), statistics.median(after)
        per_round = [y / x for x, y in zip(before, after)]
        print(f"{name:<26} {b:>9.3f} {a:>9.3f}  {format_ratio(per_round)}")


if __name__ == "__main__":
    main()
