#!/usr/bin/env python3
"""What recording costs, on 1080p H.264 + AAC clips served over http by nginx on 127.0.0.1.

Every command is pinned to the same CPU set and the two of each comparison run in paired rounds
(cpu_runs.py), on each clip:
  CPU per played second   orvel-play --argb plays the URL in real time (audio on the null
                          device), with recording off and on (a fresh trace-log folder each run,
                          so that every run with recording on records rather than replays);
                          CPU seconds (user + system) over media seconds, and on / off
  remux throughput        orvel_record_remux (StreamRecord fed by av_read_frame, no decoding)
                          against `ffmpeg -i URL -c copy -f flv out.flv` on the same URL; media
                          seconds remuxed per wall second, and ours / ffmpeg's

The URL ends in /live/bench (no extension), so both write FLV.

usage: bench/record_bench.py [--build DIR] [--seconds N] [--rounds N] [--cpus N | --cpu-list L]
                             [--clips own,typical] [--clip FILE] [--clip-dir DIR]
"""
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cpu_runs import (choose_cpus, clips_of, common_arguments, null_audio,  # noqa: E402
                      paired_rounds, print_header, print_ratio, print_table, ratios, tool)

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


class DataFolders:
    """A fresh data folder (XDG_DATA_HOME, with the trace-log folder) for every run."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.made = []

    def env(self):
        data = tempfile.mkdtemp(dir=self.workdir)
        os.makedirs(os.path.join(data, "Orvel", "logs", "playersdk"))
        self.made.append(data)
        return null_audio(XDG_DATA_HOME=data)

    def recordings(self):
        """How many of the folders hold a recording."""
        return sum(any(f.endswith(".flv")
                       for f in os.listdir(os.path.join(data, "Orvel", "logs", "playersdk")))
                   for data in self.made)


def main():
    args = common_arguments().parse_args()
    player = tool(args.build, "tools", "orvel-play")
    remux = tool(args.build, "bench", "orvel_record_remux")
    cpus = choose_cpus(args)

    with tempfile.TemporaryDirectory() as workdir:
        for clip in clips_of(args, workdir):
            served = tempfile.mkdtemp(dir=workdir)
            nginx, url = start_nginx(served, clip.path)
            try:
                off, on = DataFolders(workdir), DataFolders(workdir)
                runs = [("recording off", [player, "--argb", "--quiet", url], off.env),
                        ("recording on", [player, "--argb", "--quiet", "--config",
                                          '{"enable_stream_record":1}', url], on.env)]
                samples = paired_rounds(runs, args.rounds, cpus, f"{clip.name} play: ")
                if on.recordings() != args.rounds:
                    print(f"  warning: {args.rounds - on.recordings()} runs with recording on "
                          "left no recording", file=sys.stderr)
                print_header(clip, cpus, args.rounds)
                print(f"played over http from {url}")
                print_table(runs, samples, clip.seconds)
                print_ratio("CPU per played second, on / off",
                            ratios(samples["recording on"], samples["recording off"]))

                out = os.path.join(workdir, "remux") + "/"
                os.makedirs(out, exist_ok=True)
                remuxes = [("StreamRecord", [remux, url, out], None),
                           ("ffmpeg -c copy -f flv",
                            ["ffmpeg", "-nostdin", "-y", "-i", url, "-c", "copy", "-f", "flv",
                             os.path.join(workdir, "out.flv")], None)]
                walls = paired_rounds(remuxes, args.rounds, cpus, f"{clip.name} remux: ")
                for name, _, _ in remuxes:
                    wall = statistics.median(s.wall for s in walls[name])
                    print(f"remux, {name:<22} {wall:.3f} s ({clip.seconds / wall:.0f} x real time)")
                throughput = [theirs.wall / ours.wall
                              for ours, theirs in zip(walls["StreamRecord"],
                                                      walls["ffmpeg -c copy -f flv"])]
                print_ratio("remux throughput, ours / ffmpeg", throughput)
            finally:
                nginx.send_signal(signal.SIGTERM)
                nginx.wait()


if __name__ == "__main__":
    main()
