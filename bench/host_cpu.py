#!/usr/bin/env python3
"""CPU per played second of a 1080p clip through the player process against the facade in-process.

Both play the same clip in real time with audio on the null device, in turns:
  orvel-host + orvel-player   the system's own deployment: every frame written into the video
                              shared memory, 1003 over the pipe, the host copying it out under
                              the event (orvel-host waits for orvel-player, so its CPU counts)
  orvel-play --facade         the product library's CreateSDKVideoPlayer in-process, frames
                              handed to the tool's callback
The CPU seconds (user + system) per second of media (medians) are set against each other.

usage: bench/host_cpu.py [--build DIR] [--seconds N] [--rounds N] [--clip FILE]
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from player_cpu import (clip_of, common_arguments, cpu_per_second, media_seconds,  # noqa: E402
                        print_table, tool)


def main():
    args = common_arguments().parse_args()
    play = tool(args.build, "tools", "orvel-play")
    host = tool(args.build, "tools", "orvel-host")
    with tempfile.TemporaryDirectory() as workdir:
        clip = clip_of(args, workdir)
        seconds = media_seconds(clip)
        env = dict(os.environ, ORVEL_WAVE_DEVICE="null", XDG_DATA_HOME=workdir)
        runs = [("facade (in-process)", [play, "--facade", "--quiet", clip], env),
                ("player process", [host, "--quiet", "--timeout", str(seconds * 4 + 30), clip],
                 env)]
        results = cpu_per_second(runs, seconds, args.rounds)
    print_table(runs, results, seconds, args.rounds)
    base, process = results[runs[0][0]][0], results[runs[1][0]][0]
    print(f"ratio player process/facade CPU per played second: {process / base:.2f}")


if __name__ == "__main__":
    main()
