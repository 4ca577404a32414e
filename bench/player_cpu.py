#!/usr/bin/env python3
"""CPU cost of playing a 1080p H.264 clip, side by side with the tools a user would pick.

Each command plays (or, for ffmpeg, converts) the same clip; the CPU seconds of the process and
its children (user + system) are divided by the seconds of media, and set against orvel-play's
as a ratio, with each one's peak resident memory:
  orvel-play --argb      frames taken as ARGB (libyuv), as a host shows them; audio on the
                         null device, in real time
  ffmpeg                 ffmpeg -i clip -pix_fmt bgra -f null -  (as fast as it can)
  ffplay                 ffplay -nodisp -autoexit, SDL's dummy audio driver (with -nodisp
                         ffplay decodes no video)
  mpv                    mpv --vo=null --ao=null

usage: bench/player_cpu.py [--build DIR] [--seconds N] [--clip FILE]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_clip(path, seconds):
    subprocess.run(
        ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", f"testsrc2=s=1920x1080:r=30:d={seconds}",
         "-f", "lavfi", "-i", f"sine=f=440:r=48000:d={seconds}",
         "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "60",
         "-c:a", "aac", "-ac", "2", "-shortest", path],
        check=True)


def media_seconds(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                          "-of", "default=nw=1:nk=1", path],
                         check=True, capture_output=True, text=True).stdout
    return float(out.strip())


def measure(command, env=None):
    """Runs the command; returns (cpu seconds, wall seconds, peak RSS in MiB)."""
    start = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        print(f"  warning: {command[0]} exited with {code}", file=sys.stderr)
    return usage.ru_utime + usage.ru_stime, wall, usage.ru_maxrss / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("--seconds", type=int, default=20)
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

        runs = [("orvel-play", [player, "--argb", "--quiet", clip],
                 dict(os.environ, ORVEL_WAVE_DEVICE="null"))]
        runs.append(("ffmpeg bgra", ["ffmpeg", "-nostdin", "-i", clip, "-pix_fmt", "bgra",
                                     "-f", "null", "-"], None))
        if shutil.which("ffplay"):
            runs.append(("ffplay -nodisp", ["ffplay", "-nodisp", "-autoexit", "-loglevel",
                                            "error", clip],
                         dict(os.environ, SDL_AUDIODRIVER="dummy")))
        if shutil.which("mpv"):
            runs.append(("mpv null", ["mpv", "--vo=null", "--ao=null", "--really-quiet", clip],
                         None))

        print(f"clip: {seconds:.1f} s of 1080p H.264 + AAC")
        print(f"{'run':<16} {'cpu s':>7} {'wall s':>7} {'cpu/media s':>12} {'vs orvel':>9} "
              f"{'peak RSS MiB':>13}")
        base = None
        for name, command, env in runs:
            cpu, wall, rss = measure(command, env)
            per_second = cpu / seconds
            if base is None:
                base = per_second
            print(f"{name:<16} {cpu:>7.2f} {wall:>7.2f} {per_second:>12.3f} "
                  f"{per_second / base:>9.2f} {rss:>13.1f}")


if __name__ == "__main__":
    main()
