#!/usr/bin/env python3
"""CPU per played second of a 1080p clip through the in-process facade, against the Player alone
and against ffmpeg's conversion to BGRA.

The Player and the facade play each clip in real time with audio on the null device, through
orvel-play; all three are pinned to the same CPU set and run in paired rounds (cpu_runs.py):
  Player (--argb)        the Player itself, the tool's own thread taking and converting frames
  facade (--facade)      the product library's CreateSDKVideoPlayer: its video thread converts
                         every frame to ARGB and hands it to the tool's callback
  ffmpeg bgra            ffmpeg -i clip -pix_fmt bgra -f null -  (as fast as it can)
The CPU seconds (user + system) per second of media are set against each other round by round:
facade / Player and facade / ffmpeg bgra, with their median and spread.

usage: bench/facade_cpu.py [--build DIR] [--seconds N] [--rounds N] [--cpus N | --cpu-list L]
                           [--clips own,typical] [--clip FILE] [--clip-dir DIR]
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cpu_runs import (choose_cpus, clips_of, common_arguments, ffmpeg_bgra,  # noqa: E402
                      null_audio, paired_rounds, print_header, print_ratio, print_table,
                      ratios, tool)


def main():
    args = common_arguments().parse_args()
    player = tool(args.build, "tools", "orvel-play")
    cpus = choose_cpus(args)
    with tempfile.TemporaryDirectory() as workdir:
        env = null_audio(XDG_DATA_HOME=workdir)
        for clip in clips_of(args, workdir):
            runs = [("Player (--argb)", [player, "--argb", "--quiet", clip.path], env),
                    ("facade (--facade)", [player, "--facade", "--quiet", clip.path], env),
                    ("ffmpeg bgra", ffmpeg_bgra(clip.path), None)]
            samples = paired_rounds(runs, args.rounds, cpus, f"{clip.name}: ")
            print_header(clip, cpus, args.rounds)
            print_table(runs, samples, clip.seconds)
            facade = samples["facade (--facade)"]
            print_ratio("facade / Player", ratios(facade, samples["Player (--argb)"]))
            print_ratio("facade / ffmpeg bgra", ratios(facade, samples["ffmpeg bgra"]))


if __name__ == "__main__":
    main()
