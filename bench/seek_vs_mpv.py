#!/usr/bin/env python3
"""Precise-seek latency, the Player against mpv, on the same 1080p clips (H.264 and HEVC) and the
same series of targets: for the Player, IPlayer::Seek to the first frame of the seek handed to the
host (build/bench/orvel_seek_latency); for mpv, a `seek <t> absolute+exact` over its JSON IPC to
its `playback-restart` event. Both are pinned to the same CPU set (cpu_runs.py), since each
decodes with a thread per CPU. Prints the median and p95 of each and their ratio.

usage: bench/seek_vs_mpv.py [--build DIR] [--seeks N] [--seconds N] [--cpus N | --cpu-list L]
"""
import argparse
import json
import os
import random
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cpu_runs import (DEFAULT_CPUS, ROOT, choose_cpus, format_cpus,  # noqa: E402
                      media_seconds, pinned)


def make_clip(path, seconds, codec):
    subprocess.run(
        ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", f"testsrc2=s=1920x1080:r=30:d={seconds}",
         "-f", "lavfi", "-i", f"sine=f=440:r=48000:d={seconds}",
         "-c:v", codec, "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "60",
         "-c:a", "aac", "-ac", "2", "-shortest", path],
        check=True, stderr=subprocess.DEVNULL)


def ours(build, clip, fractions, cpus):
    out = subprocess.run(pinned([os.path.join(build, "bench", "orvel_seek_latency"), clip] +
                                [f"{f:.4f}" for f in fractions], cpus),
                         check=True, capture_output=True, text=True,
                         env=dict(os.environ, ORVEL_WAVE_DEVICE="null")).stdout
    return [float(line.split()[1]) for line in out.splitlines() if line.strip()]


class Mpv:
    def __init__(self, clip, workdir, cpus):
        path = os.path.join(workdir, os.path.basename(clip) + ".sock")
        self.proc = subprocess.Popen(
            pinned(["mpv", "--vo=null", "--ao=null", "--really-quiet", "--keep-open=always",
                    f"--input-ipc-server={path}", clip], cpus),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                sys.exit("mpv did not open its IPC socket")
            time.sleep(0.01)
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        self.buffer = b""

    def events(self, timeout):
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return []
        self.buffer += data
        lines = self.buffer.split(b"\n")
        self.buffer = lines.pop()
        return [json.loads(line) for line in lines if line.strip()]

    def wait_event(self, name, timeout=10.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for event in self.events(0.05):
                if event.get("event") == name:
                    return True
        return False

    def seek(self, seconds):
        start = time.monotonic()
        self.sock.sendall(json.dumps({"command": ["seek", seconds, "absolute+exact"]}).encode()
                          + b"\n")
        if not self.wait_event("playback-restart"):
            return -1
        return (time.monotonic() - start) * 1000

    def close(self):
        self.proc.kill()
        self.proc.wait()


def theirs(clip, fractions, workdir, cpus):
    duration = media_seconds(clip)
    mpv = Mpv(clip, workdir, cpus)
    try:
        mpv.wait_event("playback-restart")
        time.sleep(0.5)
        latencies = []
        for fraction in fractions:
            latencies.append(mpv.seek(fraction * duration))
            time.sleep(0.4)  # plays on a little, as the Player's series does
        return latencies
    finally:
        mpv.close()


def summary(values):
    values = sorted(v for v in values if v >= 0)
    return statistics.median(values), values[min(len(values) - 1, int(len(values) * 0.95))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("--seeks", type=int, default=30)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--cpus", type=int, default=DEFAULT_CPUS)
    parser.add_argument("--cpu-list")
    args = parser.parse_args()
    cpus = choose_cpus(args)
    print(f"pinned to CPUs {format_cpus(cpus)} ({len(cpus)})")
    rng = random.Random(7)
    fractions = [rng.uniform(0.05, 0.9) for _ in range(args.seeks)]
    print(f"{'clip':<8} {'Player median':>14} {'p95':>7} {'mpv median':>11} {'p95':>7} "
          f"{'ratio':>6}")
    with tempfile.TemporaryDirectory() as workdir:
        for name, codec in (("H.264", "libx264"), ("HEVC", "libx265")):
            clip = os.path.join(workdir, f"{codec}.mp4")
            make_clip(clip, args.seconds, codec)
            a = summary(ours(args.build, clip, fractions, cpus))
            b = summary(theirs(clip, fractions, workdir, cpus))
            print(f"{name:<8} {a[0]:>12.1f}ms {a[1]:>7.1f} {b[0]:>9.1f}ms {b[1]:>7.1f} "
                  f"{a[0] / b[0]:>6.2f}")


if __name__ == "__main__":
    main()
