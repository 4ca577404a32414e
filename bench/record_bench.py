#!/usr/bin/env python3
"""What recording costs, on a 1080p H.264 + AAC clip served over http by nginx on 127.0.0.1.

  CPU per played second   orvel-play --argb plays the URL in real time (audio on the null
                          device), once with recording off and once on (a fresh trace-log
                          folder each time, so the second run records rather than replays);
                          CPU seconds (user + system) over media seconds, and on / off
  remux throughput        orvel_record_remux (StreamRecord fed by av_read_frame, no decoding)
                          against `ffmpeg -i URL -c copy -f flv out.flv` on the same URL, best
                          of --runs each; media seconds remuxed per wall second, and the ratio

The URL ends in /live/bench (no extension), so both write FLV.

usage: bench/record_bench.py [--build DIR] [--seconds N] [--runs N]
"""
import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

from player_cpu import make_clip, measure

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_nginx(folder, clip):
    port = free_port()
    conf = os.path.join(folder, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""daemon off;
master_process off;
user root;
pid {folder}/nginx.pid;
error_log {folder}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {folder};
  proxy_temp_path {folder};
  fastcgi_temp_path {folder};
  uwsgi_temp_path {folder};
  scgi_temp_path {folder};
  server {{
    listen 127.0.0.1:{port};
    location = /live/bench {{ alias {clip}; }}
  }}
}}
""")
    proc = subprocess.Popen(["/usr/sbin/nginx", "-p", folder, "-c", conf], **QUIET)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc, f"http://127.0.0.1:{port}/live/bench"
        except OSError:
            time.sleep(0.05)
    proc.kill()
    sys.exit("nginx did not start")


def play_cpu(player, url, record, workdir):
    data = tempfile.mkdtemp(dir=workdir)
    os.makedirs(os.path.join(data, "Orvel", "logs", "playersdk"))
    env = dict(os.environ, ORVEL_WAVE_DEVICE="null", XDG_DATA_HOME=data)
    config = '{"enable_stream_record":1}' if record else "{}"
    cpu, _, _ = measure([player, "--argb", "--quiet", "--config", config, url], env)
    recorded = [f for f in os.listdir(os.path.join(data, "Orvel", "logs", "playersdk"))
                if f.endswith(".flv")]
    if record and not recorded:
        print("  warning: the run with recording on left no recording", file=sys.stderr)
    return cpu


def best_wall(command, runs):
    best = None
    for _ in range(runs):
        start = time.monotonic()
        subprocess.run(command, check=True, **QUIET)
        wall = time.monotonic() - start
        best = wall if best is None else min(best, wall)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    player = os.path.join(args.build, "tools", "orvel-play")
    remux = os.path.join(args.build, "bench", "orvel_record_remux")
    for tool in (player, remux):
        if not os.access(tool, os.X_OK):
            sys.exit(f"{tool} is missing: build the default preset first")

    with tempfile.TemporaryDirectory() as workdir:
        clip = os.path.join(workdir, "bench.mp4")
        make_clip(clip, args.seconds)
        nginx, url = start_nginx(workdir, clip)
        try:
            off = play_cpu(player, url, False, workdir) / args.seconds
            on = play_cpu(player, url, True, workdir) / args.seconds
            print(f"clip: {args.seconds} s of 1080p30 H.264 + AAC over http")
            print(f"CPU per played second: recording off {off:.3f} s, on {on:.3f} s, "
                  f"on / off {on / off:.3f}")

            out = os.path.join(workdir, "remux") + "/"
            os.makedirs(out)
            ours = best_wall([remux, url, out], args.runs)
            ffmpeg = best_wall(["ffmpeg", "-nostdin", "-y", "-i", url, "-c", "copy", "-f", "flv",
                                os.path.join(workdir, "out.flv")], args.runs)
            print(f"remux, best of {args.runs}: StreamRecord {ours:.3f} s "
                  f"({args.seconds / ours:.0f} x real time), ffmpeg -c copy -f flv "
                  f"{ffmpeg:.3f} s ({args.seconds / ffmpeg:.0f} x); throughput ours / ffmpeg "
                  f"{ffmpeg / ours:.2f}")
        finally:
            nginx.send_signal(signal.SIGTERM)
            nginx.wait()


if __name__ == "__main__":
    main()
