#!/usr/bin/env python3
"""CPU per played second of a 1080p clip through the player process, against the facade
in-process and against ffmpeg's conversion to BGRA.

Both players play each clip in real time with audio on the null device; all three are pinned to
the same CPU set and run in paired rounds (cpu_runs.py):
  facade (in-process)         the product library's CreateSDKVideoPlayer in-process, frames
                              handed to the tool's callback
  player process              orvel-host + orvel-player, the system's own deployment: every frame
                              written into the video shared memory, 1003 over the pipe, the host
                              copying it out under the event (orvel-host waits for orvel-player,
                              so its CPU counts)
  ffmpeg bgra                 ffmpeg -i clip -pix_fmt bgra -f null -  (as fast as it can)
The CPU seconds (user + system) per second of media are set against each other round by round:
player process / facade and player process / ffmpeg bgra, with their median and spread.

usage: bench/host_cpu.py [--build DIR] [--seconds N] [--rounds N] [--cpus N | --cpu-list L]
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
    play = tool(args.build, "tools", "orvel-play")
    host = tool(args.build, "tools", "orvel-host")
    cpus = choose_cpus(args)
    with tempfile.TemporaryDirectory() as workdir:
        env = null_audio(XDG_DATA_HOME=workdir)
        for clip in clips_of(args, workdir):
            runs = [("facade (in-process)", [play, "--facade", "--quiet", clip.path], env),
                    ("player process", [host, "--quiet", "--timeout",
                                        str(int(clip.seconds * 4 + 30)), clip.path], env),
                    ("ffmpeg bgra", ffmpeg_bgra(clip.path), None)]
            samples = paired_rounds(runs, args.rounds, cpus, f"{clip.name}: ")
            print_header(clip, cpus, args.rounds)
            print_table(runs, samples, clip.seconds)
            process = samples["player process"]
            print_ratio("player process / facade", ratios(process, samples["facade (in-process)"]))
            print_ratio("player process / ffmpeg bgra", ratios(process, samples["ffmpeg bgra"]))


if __name__ == "__main__":
    main()
