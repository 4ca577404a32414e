#!/usr/bin/env python3
"""Where the CPU of playing a 1080p clip goes, thread by thread and library by library, for the
engine's ways of playing and the peers they are measured against (player_cpu.py, facade_cpu.py,
host_cpu.py), each pinned to the shared CPU set (cpu_runs.py), on each clip:
  orvel-play             frames taken as they come (YUV)     beside  mpv null
  orvel-play --argb      frames converted to ARGB by libyuv  beside  ffmpeg bgra
  facade                 orvel-play --facade                 beside  ffmpeg bgra
  player process         orvel-host + orvel-player           beside  ffmpeg bgra

Threads: each command runs --rounds times while /proc/<pid>/task/* of it and its children is read
every 20 ms; the last reading of each thread gives its CPU (schedstat: time on a CPU and time
waiting for one) and its context switches (status: voluntary, that is wake-ups after a wait or a
sleep, and involuntary, that is preemption). Threads are grouped by name: a thread FFmpeg starts
takes the name of the thread that starts it, so "video-decode" is the engine's decode thread and
"video-decode [+N]" the N frame threads of its decoder (the first thread of a name is the one that
started the others). Per-frame figures divide by the clip's frames, CPU is per second of media,
and the medians of the rounds are printed. The readings run on CPUs outside the set, when there
are any.

--perf: one more run of each under `perf record -e cpu-clock` (a timer, so it works where the
machine has no hardware counters) prints the share of the samples by thread and library and the
hottest functions (FFmpeg's own functions have no symbols in Debian's libraries: they show as
the library alone).

--callgrind SECONDS: the first SECONDS of each clip under valgrind --tool=callgrind, which counts
instructions whatever the load: the instructions of each command by library, and each command's
total against its peer's. Everything runs slowly there, so threads that poll with a timed sleep
count more passes than they would, and a side that falls behind drops frames (the player
process's block waits 20 ms at most for the host), which then are never converted; decoding
counts as it is.

usage: bench/cpu_breakdown.py [--build DIR] [--seconds N] [--rounds N] [--cpus N | --cpu-list L]
                              [--clips own,typical] [--clip FILE] [--clip-dir DIR]
                              [--only NAME,...] [--perf] [--callgrind SECONDS]
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
from collections import defaultdict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cpu_runs import (choose_cpus, clips_of, common_arguments, ffmpeg_bgra,  # noqa: E402
                      format_cpus, mpv_null, null_audio, pinned, tool)

SAMPLE_PERIOD_S = 0.02


def commands(build, clip, timeout):
    """(name, peer name, command) of every way of playing."""
    play = tool(build, "tools", "orvel-play")
    host = tool(build, "tools", "orvel-host")
    return [
        ("orvel-play", "mpv null", [play, "--quiet", clip]),
        ("mpv null", None, mpv_null(clip)),
        ("orvel-play --argb", "ffmpeg bgra", [play, "--argb", "--quiet", clip]),
        ("facade", "ffmpeg bgra", [play, "--facade", "--quiet", clip]),
        ("player process", "ffmpeg bgra", [host, "--quiet", "--timeout", str(timeout), clip]),
        ("ffmpeg bgra", None, ffmpeg_bgra(clip)),
    ]


def frame_count(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                          "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path],
                         check=True, capture_output=True, text=True).stdout
    return int(out.strip().split(",")[0])


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def descendants(pid):
    """pid and every process below it."""
    found, queue = [], [pid]
    while queue:
        p = queue.pop()
        found.append(p)
        for task in os.listdir(f"/proc/{p}/task") if os.path.isdir(f"/proc/{p}/task") else []:
            children = read(f"/proc/{p}/task/{task}/children")
            if children:
                queue.extend(int(c) for c in children.split())
    return found


class ThreadWatch:
    """Reads, every SAMPLE_PERIOD_S, every thread of a process tree; keeps the last reading."""

    def __init__(self, pid):
        self.pid = pid
        self.threads = {}  # (pid, tid) -> dict
        self.stop = threading.Event()
        self.worker = threading.Thread(target=self.run, daemon=True)
        self.worker.start()

    def run(self):
        while not self.stop.is_set():
            self.sample()
            self.stop.wait(SAMPLE_PERIOD_S)

    def sample(self):
        try:
            pids = descendants(self.pid)
        except OSError:
            return
        for pid in pids:
            try:
                tids = os.listdir(f"/proc/{pid}/task")
            except OSError:
                continue
            process = (read(f"/proc/{pid}/comm") or "?").strip()
            for tid in tids:
                base = f"/proc/{pid}/task/{tid}"
                comm, sched, status = read(base + "/comm"), read(base + "/schedstat"), \
                    read(base + "/status")
                if comm is None or sched is None or status is None:
                    continue
                run_ns, wait_ns, _ = (int(v) for v in sched.split())
                fields = dict(line.split(":\t", 1) for line in status.splitlines()
                              if ":\t" in line)
                self.threads[(pid, int(tid))] = dict(
                    process=process, name=comm.strip(), run=run_ns / 1e9, wait=wait_ns / 1e9,
                    voluntary=int(fields.get("voluntary_ctxt_switches", 0)),
                    involuntary=int(fields.get("nonvoluntary_ctxt_switches", 0)))

    def finish(self):
        self.stop.set()
        self.worker.join()
        return self.threads


def watched_run(command, env, cpus):
    """Runs the command pinned, watching its threads; (threads, cpu seconds from wait4)."""
    proc = subprocess.Popen(pinned(command, cpus), env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    watch = ThreadWatch(proc.pid)
    _, status, usage = os.wait4(proc.pid, 0)
    threads = watch.finish()
    if os.waitstatus_to_exitcode(status) != 0:
        print(f"  warning: {command[0]} exited with {os.waitstatus_to_exitcode(status)}",
              file=sys.stderr)
    return threads, usage.ru_utime + usage.ru_stime


def groups(threads):
    """Threads by (process, name) in the order they were made: the first of a name is the one
    that started the others of that name (FFmpeg's threads take their starter's name)."""
    by_name = defaultdict(list)
    for (pid, tid), t in sorted(threads.items()):
        by_name[(t["process"], t["name"])].append(t)
    rows = []
    for (process, name), members in by_name.items():
        first, rest = members[0], members[1:]
        rows.append((process, name, 1, first))
        if rest:
            rows.append((process, f"{name} [+{len(rest)}]", len(rest),
                         {k: sum(t[k] for t in rest) for k in
                          ("run", "wait", "voluntary", "involuntary")}))
    return rows


def print_threads(name, rounds, frames, seconds):
    """Medians over the rounds of each thread row."""
    table = defaultdict(lambda: defaultdict(list))
    order = []
    totals = []
    for threads, cpu in rounds:
        totals.append(cpu)
        for process, label, count, t in groups(threads):
            key = (process, label, count)
            if key not in table:
                order.append(key)
            for k in ("run", "wait", "voluntary", "involuntary"):
                table[key][k].append(t[k])
    total = statistics.median(totals) / seconds
    print(f"\n{name}: {total:.3f} CPU s per media s (wait4), {frames} frames")
    print(f"  {'process':<13} {'thread':<22} {'cpu/media s':>11} {'share':>6} "
          f"{'runq/media s':>12} {'wake-ups/frame':>14} {'preempted/frame':>15}")
    summed = 0.0
    for key in sorted(order, key=lambda k: -statistics.median(table[k]["run"])):
        process, label, _ = key
        values = table[key]
        run = statistics.median(values["run"]) / seconds
        summed += run
        print(f"  {process:<13} {label:<22} {run:>11.3f} {run / total * 100:>5.1f}% "
              f"{statistics.median(values['wait']) / seconds:>12.3f} "
              f"{statistics.median(values['voluntary']) / frames:>14.2f} "
              f"{statistics.median(values['involuntary']) / frames:>15.2f}")
    print(f"  threads seen: {summed:.3f} CPU s per media s of {total:.3f} "
          f"({summed / total * 100:.0f} %; the rest ran in the last {SAMPLE_PERIOD_S * 1000:.0f} "
          "ms of a thread, or before the first reading)")


def perf_report(data, sort, limit):
    out = subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children",
                          "--sort", sort, "-g", "none", "--percent-limit", str(limit)],
                         capture_output=True, text=True).stdout
    return [line.rstrip() for line in out.splitlines()
            if line.strip() and not line.startswith("#")]


def perf_run(name, command, env, cpus, workdir):
    data = os.path.join(workdir, "perf.data")
    subprocess.run(["perf", "record", "-q", "-e", "cpu-clock", "-F", "999", "-o", data, "--"] +
                   pinned(command, cpus), env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print(f"\n{name}, perf cpu-clock samples by thread and library (>= 1 %):")
    for line in perf_report(data, "comm,dso", 1):
        print("  " + line)
    # FFmpeg's own functions have no symbols here: their addresses say nothing, the library
    # above says how much they take.
    print(f"{name}, hottest named functions (>= 0.5 %):")
    named = [line for line in perf_report(data, "dso,sym", 0.5)
             if not re.search(r"\] 0x[0-9a-f]+$", line)]
    for line in named[:25]:
        print("  " + line)
    os.remove(data)


def callgrind_run(command, env, workdir):
    """Instructions of the command and its children by library: {library: count}."""
    folder = tempfile.mkdtemp(dir=workdir)
    subprocess.run(["valgrind", "--tool=callgrind", "--trace-children=yes",
                    f"--callgrind-out-file={folder}/callgrind.%p"] + command,
                   env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    libraries = defaultdict(int)
    for out in os.listdir(folder):
        text = subprocess.run(["callgrind_annotate", "--threshold=100",
                               os.path.join(folder, out)], capture_output=True, text=True).stdout
        for line in text.splitlines():
            match = re.match(r"\s*([\d,]+)\s+\([\s\d.]+%\)\s+(.*?)\s+\[(.*)\]\s*$", line)
            if match:
                library = os.path.basename(match.group(3).split()[0])
                library = re.sub(r"\.so[.\d]*$", ".so", library)
                libraries[library] += int(match.group(1).replace(",", ""))
    shutil.rmtree(folder)
    return libraries


def print_callgrind(results, frames):
    print(f"\ninstructions per frame (millions), callgrind, {frames} frames:")
    libraries = sorted({lib for r in results.values() for lib in r},
                       key=lambda lib: -max(r.get(lib, 0) for r in results.values()))
    names = list(results)
    print(f"  {'library':<30}" + "".join(f" {n[:16]:>16}" for n in names))
    for lib in libraries:
        if max(r.get(lib, 0) for r in results.values()) < 0.005 * max(
                sum(r.values()) for r in results.values()):
            continue
        print(f"  {lib:<30}" +
              "".join(f" {results[n].get(lib, 0) / frames / 1e6:>16.2f}" for n in names))
    print(f"  {'total':<30}" +
          "".join(f" {sum(results[n].values()) / frames / 1e6:>16.2f}" for n in names))


def main():
    parser = common_arguments(default_rounds=3)
    parser.add_argument("--only", help="the ways of playing to run, by name, comma-separated")
    parser.add_argument("--perf", action="store_true")
    parser.add_argument("--callgrind", type=float, metavar="SECONDS")
    args = parser.parse_args()
    cpus = choose_cpus(args)
    if args.perf and not shutil.which("perf"):
        sys.exit("--perf: perf is not installed (Debian: linux-perf)")
    if args.callgrind and not shutil.which("valgrind"):
        sys.exit("--callgrind: valgrind is not installed")
    print(f"pinned to CPUs {format_cpus(cpus)} ({len(cpus)})")
    # The readings of /proc run beside the set, where CPUs are left for them.
    others = os.sched_getaffinity(0) - set(cpus)
    if others:
        os.sched_setaffinity(0, others)
    with tempfile.TemporaryDirectory() as workdir:
        env = null_audio(XDG_DATA_HOME=workdir)
        for clip in clips_of(args, workdir):
            frames = frame_count(clip.path)
            print(f"\n=== clip {clip.name} ({clip.description}), {clip.seconds:.1f} s")
            runs = commands(args.build, clip.path, int(clip.seconds * 4 + 30))
            if args.only:
                wanted = args.only.split(",")
                runs = [r for r in runs if r[0] in wanted]
            totals = {}
            for name, _, command in runs:
                rounds = []
                for r in range(args.rounds):
                    rounds.append(watched_run(command, env, cpus))
                print_threads(name, rounds, frames, clip.seconds)
                totals[name] = statistics.median(cpu for _, cpu in rounds)
            print()
            for name, peer, _ in runs:
                if peer in totals and name in totals:
                    print(f"{name} / {peer}: {totals[name] / totals[peer]:.3f} (medians of "
                          f"{args.rounds} runs, not paired: see player_cpu.py for the ratios)")
            if args.perf:
                for name, _, command in runs:
                    perf_run(name, command, env, cpus, workdir)
            if args.callgrind:
                short = os.path.join(workdir, f"{clip.name}-short.mp4")
                subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", clip.path,
                                "-t", str(args.callgrind), "-c", "copy", short], check=True)
                names = [name for name, _, _ in runs]
                results = {name: callgrind_run(command, env, workdir)
                           for name, _, command in commands(args.build, short, 120)
                           if name in names}
                print_callgrind(results, frame_count(short))
                for name, peer, _ in runs:
                    if peer in results and name in results:
                        ours, theirs = sum(results[name].values()), sum(results[peer].values())
                        print(f"  instructions {name} / {peer}: {ours / theirs:.3f}")


if __name__ == "__main__":
    main()
