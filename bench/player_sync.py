#!/usr/bin/env python3
"""Audio/video sync of the player, measured from what it plays.

Plays a clip whose frames flash white where its audio beeps (once a second) through orvel-play
with the wav device and per-frame timing, at speeds 1, 0.5 and 2. Each flash's time is when the
host took the frame; each beep's time is when the device played it, found from the WAV file,
which the device writes as it plays (its growth is watched while it plays). Prints the offsets
(video minus audio: positive means the picture comes late) as median and 95th percentile in ms.

usage: bench/player_sync.py [--build DIR] [--seconds N]
"""
import argparse
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_clip(path, seconds):
    flash = "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(t\\,1)\\,0.04)'"
    beep = "if(lt(mod(t\\,1)\\,0.1)\\,0.5*sin(2*PI*1000*t)\\,0)"
    subprocess.run(
        ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", f"testsrc2=s=640x360:r=25:d={seconds},{flash}",
         "-f", "lavfi", "-i", f"aevalsrc=exprs={beep}|{beep}:s=44100:d={seconds}",
         "-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-b:a", "128k", "-shortest", path],
        check=True)


def play(player, clip, speed, workdir):
    """Runs orvel-play; returns (frames, wav samples, rate, [(monotonic s, data bytes)])."""
    wav = os.path.join(workdir, f"played-{speed}.wav")
    timing = os.path.join(workdir, f"timing-{speed}.txt")
    env = dict(os.environ, ORVEL_WAVE_DEVICE=f"wav:{wav}")
    proc = subprocess.Popen([player, "--quiet", "--speed", str(speed), "--timing", timing,
                             "--timeout", "120", clip],
                            env=env, stdout=subprocess.DEVNULL)
    growth = []
    last = -1
    while proc.poll() is None:
        try:
            size = os.stat(wav).st_size
        except FileNotFoundError:
            size = -1
        if size != last:
            growth.append((time.monotonic(), size - 44))
            last = size
        time.sleep(0.0005)
    if proc.returncode != 0:
        sys.exit(f"orvel-play failed at speed {speed} ({proc.returncode})")
    frames = []
    with open(timing) as f:
        for line in f:
            parts = line.split()
            frames.append((int(parts[3]), int(parts[5]) / 1e6, int(parts[7])))
    with open(wav, "rb") as f:
        data = f.read()
    rate = struct.unpack_from("<I", data, 24)[0]
    pcm = data[44:]
    left = struct.unpack_from(f"<{len(pcm) // 4 * 2}h", pcm)[0::2]
    return frames, left, rate, growth


def flash_times(frames):
    """Monotonic times at which the first frame of each flash was taken."""
    times, was_bright = [], False
    for _pts, taken, luma in frames:
        bright = luma > 200
        if bright and not was_bright:
            times.append(taken)
        was_bright = bright
    return times


def beep_samples(left, rate):
    onsets, last_loud = [], None
    for i, s in enumerate(left):
        if abs(s) < 3000:
            continue
        if last_loud is None or i - last_loud > rate // 10:
            onsets.append(i)
        last_loud = i
    return onsets


def played_time(sample, growth, rate):
    """When the device played `sample`: the file reached it at the first growth seen past it,
    and the device writes a block once it has played, so its end played at that moment."""
    for t, data_bytes in growth:
        frames = data_bytes // 4
        if frames > sample:
            return t - (frames - sample) / rate
    return None


def percentile(values, p):
    ordered = sorted(values)
    k = min(len(ordered) - 1, max(0, round(p / 100 * (len(ordered) - 1))))
    return ordered[k]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("--seconds", type=int, default=20)
    args = parser.parse_args()
    player = os.path.join(args.build, "tools", "orvel-play")
    if not os.access(player, os.X_OK):
        sys.exit(f"{player} is missing: build the orvel-play target first")

    with tempfile.TemporaryDirectory() as workdir:
        clip = os.path.join(workdir, "sync.mp4")
        make_clip(clip, args.seconds)
        print(f"{'speed':>6} {'pairs':>6} {'median ms':>10} {'p95 |ms|':>9} {'min':>7} {'max':>7}")
        for speed in (1.0, 0.5, 2.0):
            frames, left, rate, growth = play(player, clip, speed, workdir)
            flashes = flash_times(frames)
            beeps = [played_time(s, growth, rate) for s in beep_samples(left, rate)]
            beeps = [b for b in beeps if b is not None]
            offsets = []
            for flash in flashes:
                if not beeps:
                    break
                nearest = min(beeps, key=lambda b: abs(b - flash))
                # Pairs further apart than half the beep period belong to different seconds.
                if abs(nearest - flash) < 0.5 / speed:
                    offsets.append((flash - nearest) * 1000)
            if not offsets:
                print(f"{speed:>6} no flash/beep pairs found")
                continue
            print(f"{speed:>6} {len(offsets):>6} {statistics.median(offsets):>10.1f} "
                  f"{percentile([abs(o) for o in offsets], 95):>9.1f} "
                  f"{min(offsets):>7.1f} {max(offsets):>7.1f}")


if __name__ == "__main__":
    main()
