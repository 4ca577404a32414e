#!/usr/bin/env python3
"""CPU cost of playing a 1080p H.264 clip, side by side with the tools a user would pick.

Each command plays (or, for ffmpeg, converts) the same clip; the CPU seconds of the process and
its children (user + system) are divided by the seconds of media, with each one's peak resident
memory; the runs go in turns, --rounds times, and the medians are printed:
  orvel-play --argb      frames taken as ARGB (libyuv), as a host shows them; audio on the
                         null device, in real time
  orvel-play             frames taken as they come (YUV), audio on the null device
  ffmpeg bgra            ffmpeg -i clip -pix_fmt bgra -f null -  (as fast as it can)
  ffplay                 ffplay -autoexit with SDL's dummy video and audio drivers (it decodes and
                         shows every frame; -nodisp would decode no video)
  mpv null               mpv --vo=null --ao=null
and the two ratios that matter: orvel-play --argb against ffmpeg's conversion to BGRA, and
orvel-play without ARGB against mpv.

usage: bench/player_cpu.py [--build DIR] [--seconds N] [--rounds N] [--clip FILE]
"""
import argparse
import os
import shutil
import statistics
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


def cpu_per_second(runs, seconds, rounds):
    """Runs each (name, command, env) of `runs` in turns, `rounds` times; returns, by name, the
    medians of the CPU seconds per second of media, of the wall seconds and of the peak RSS."""
    measured = {name: [] for name, _, _ in runs}
    for _ in range(rounds):
        for name, command, env in runs:
            measured[name].append(measure(command, env))
    return {name: (statistics.median(m[0] for m in values) / seconds,
                   statistics.median(m[1] for m in values),
                   statistics.median(m[2] for m in values))
            for name, values in measured.items()}


def print_table(runs, results, seconds, rounds):
    print(f"clip: {seconds:.1f} s of 1080p H.264 + AAC, medians of {rounds} rounds")
    print(f"{'run':<20} {'cpu/media s':>12} {'wall s':>7} {'peak RSS MiB':>13}")
    for name, _, _ in runs:
        cpu, wall, rss = results[name]
        print(f"{name:<20} {cpu:>12.3f} {wall:>7.2f} {rss:>13.1f}")


def common_arguments(default_seconds=20):
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("--seconds", type=int, default=default_seconds)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--clip", help="a clip of your own instead of the generated one")
    return parser


def clip_of(args, workdir):
    """The clip to play: the caller's, or one made in `workdir`."""
    if args.clip:
        return args.clip
    clip = os.path.join(workdir, "1080p.mp4")
    make_clip(clip, args.seconds)
    return clip


def tool(build, *path):
    path = os.path.join(build, *path)
    if not os.access(path, os.X_OK):
        sys.exit(f"{path} is missing: build the default preset first")
    return path


def main():
    args = common_arguments().parse_args()
    player = tool(args.build, "tools", "orvel-play")
    with tempfile.TemporaryDirectory() as workdir:
        clip = clip_of(args, workdir)
        seconds = media_seconds(clip)
        null_audio = dict(os.environ, ORVEL_WAVE_DEVICE="null")
        runs = [("orvel-play --argb", [player, "--argb", "--quiet", clip], null_audio),
                ("orvel-play", [player, "--quiet", clip], null_audio),
                ("ffmpeg bgra", ["ffmpeg", "-nostdin", "-i", clip, "-pix_fmt", "bgra",
                                 "-f", "null", "-"], None)]
        if shutil.which("ffplay"):
            runs.append(("ffplay dummy", ["ffplay", "-autoexit", "-loglevel", "error", clip],
                         dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")))
        if shutil.which("mpv"):
            runs.append(("mpv null", ["mpv", "--vo=null", "--ao=null", "--really-quiet", clip],
                         None))
        results = cpu_per_second(runs, seconds, args.rounds)
    print_table(runs, results, seconds, args.rounds)
    cpu = {name: value[0] for name, value in results.items()}
    print(f"orvel-play --argb / ffmpeg bgra: {cpu['orvel-play --argb'] / cpu['ffmpeg bgra']:.2f}")
    if "mpv null" in cpu:
        print(f"orvel-play / mpv null:           {cpu['orvel-play'] / cpu['mpv null']:.2f}")

if __name__ == "__main__":
    main()
