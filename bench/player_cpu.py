#!/usr/bin/env python3
"""CPU cost of playing a 1080p H.264 clip, side by side with the tools a user would pick.

Each command plays (or, for ffmpeg, converts) the same clip, pinned to the same CPU set; its CPU
seconds (user + system, children included) are divided by the seconds of media, with its peak
resident memory; the commands run in paired rounds (see cpu_runs.py) on each clip:
  orvel-play --argb      frames taken as ARGB (libyuv), as a host shows them; audio on the
                         null device, in real time
  orvel-play             frames taken as they come (YUV), audio on the null device
  ffmpeg bgra            ffmpeg -i clip -pix_fmt bgra -f null -  (as fast as it can)
  ffplay dummy           ffplay -autoexit with SDL's dummy video and audio drivers (it decodes and
                         shows every frame; -nodisp would decode no video)
  mpv null               mpv --vo=null --ao=null
and, with their median and spread over the rounds, the two ratios that matter: orvel-play --argb
against ffmpeg's conversion to BGRA, and orvel-play without ARGB against mpv.

usage: bench/player_cpu.py [--build DIR] [--seconds N] [--rounds N] [--cpus N | --cpu-list L]
                           [--clips own,typical] [--clip FILE] [--clip-dir DIR]
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cpu_runs import (choose_cpus, clips_of, common_arguments, ffmpeg_bgra,  # noqa: E402
                      mpv_null, null_audio, paired_rounds, print_header, print_ratio, print_table,
                      ratios, tool)


def main():
    args = common_arguments().parse_args()
    player = tool(args.build, "tools", "orvel-play")
    cpus = choose_cpus(args)
    with tempfile.TemporaryDirectory() as workdir:
        env = null_audio(XDG_DATA_HOME=workdir)
        for clip in clips_of(args, workdir):
            runs = [("orvel-play --argb", [player, "--argb", "--quiet", clip.path], env),
                    ("orvel-play", [player, "--quiet", clip.path], env),
                    ("ffmpeg bgra", ffmpeg_bgra(clip.path), None)]
            if shutil.which("ffplay"):
                runs.append(("ffplay dummy", ["ffplay", "-autoexit", "-loglevel", "error",
                                              clip.path],
                             dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")))
            if shutil.which("mpv"):
                runs.append(("mpv null", mpv_null(clip.path), None))
            samples = paired_rounds(runs, args.rounds, cpus, f"{clip.name}: ")
            print_header(clip, cpus, args.rounds)
            print_table(runs, samples, clip.seconds)
            print_ratio("orvel-play --argb / ffmpeg bgra", ratios(samples["orvel-play --argb"],
                                                                   samples["ffmpeg bgra"]))
            if "mpv null" in samples:
                print_ratio("orvel-play / mpv null", ratios(samples["orvel-play"],
                                                            samples["mpv null"]))


if __name__ == "__main__":
    main()
