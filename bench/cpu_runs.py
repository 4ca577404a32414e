"""What every CPU comparison of bench/ shares: the clips, the CPU set each command is pinned to, and
rounds run in pairs.

A peer's cost depends on the cores it is given (FFmpeg starts one frame thread per core, plus
one), so every command runs under `taskset -c` on the same set of --cpus CPUs (7 unless told;
--cpu-list names them). The set is chosen once, among the CPUs this process may use, as the ones
least busy over a short look at /proc/stat, and printed.

A round runs every command once, the order turned by one each round so that none always follows
the same neighbour; a ratio is taken within each round (both sides saw the same machine) and its
median and spread over the rounds are printed. The CPU of a command is that of the process and
its children (user + system, from wait4), divided by the media seconds.

Two clips, 1080p30 H.264 + stereo AAC of --seconds each, made with ffmpeg's testsrc2:
  own       x264 preset veryfast, a key frame every 60, AAC at 48 kHz (which the engine
            resamples for its 44.1 kHz device)
  typical   what users play: High profile, preset medium (B-frames, 3 references), x264's own
            key-frame interval, AAC at 44.1 kHz
"""
import argparse
import os
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_CPUS = 7

CLIPS = {
    "own": ("1080p30 H.264 veryfast, g 60, AAC 48 kHz",
            ["-preset", "veryfast", "-g", "60"], 48000),
    "typical": ("1080p30 H.264 High, medium, B-frames, AAC 44.1 kHz",
                ["-profile:v", "high", "-preset", "medium"], 44100),
}


def make_clip(path, seconds, kind="own"):
    _, video, rate = CLIPS[kind]
    subprocess.run(
        ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", f"testsrc2=s=1920x1080:r=30:d={seconds}",
         "-f", "lavfi", "-i", f"sine=f=440:r={rate}:d={seconds}",
         "-c:v", "libx264"] + video +
        ["-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", "-b:a", "128k", "-shortest", path],
        check=True)


def media_seconds(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                          "-of", "default=nw=1:nk=1", path],
                         check=True, capture_output=True, text=True).stdout
    return float(out.strip())


@dataclass
class Clip:
    name: str
    description: str
    path: str
    seconds: float


def common_arguments(default_seconds=20, default_rounds=5, build=True):
    parser = argparse.ArgumentParser()
    if build:
        parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("--seconds", type=int, default=default_seconds,
                        help="length of the clips made")
    parser.add_argument("--rounds", type=int, default=default_rounds)
    parser.add_argument("--cpus", type=int, default=DEFAULT_CPUS,
                        help=f"size of the CPU set every command is pinned to ({DEFAULT_CPUS})")
    parser.add_argument("--cpu-list", help="the CPU set itself, as taskset -c takes it")
    parser.add_argument("--clips", default="own,typical",
                        help="which clips: own, typical or both (own,typical)")
    parser.add_argument("--clip", help="a clip of your own instead of the made ones")
    parser.add_argument("--clip-dir", help="keep the made clips here and use them again")
    return parser


def clips_of(args, workdir):
    """The clips to play: the caller's own, or those named by --clips, made in --clip-dir (kept
    and used again) or in `workdir`."""
    if args.clip:
        return [Clip("given", os.path.basename(args.clip), args.clip, media_seconds(args.clip))]
    folder = args.clip_dir or workdir
    os.makedirs(folder, exist_ok=True)
    clips = []
    for name in args.clips.split(","):
        if name not in CLIPS:
            sys.exit(f"unknown clip {name!r}: {', '.join(CLIPS)}")
        path = os.path.join(folder, f"{name}-{args.seconds}s.mp4")
        if not os.path.exists(path):
            make_clip(path + ".part.mp4", args.seconds, name)
            os.replace(path + ".part.mp4", path)
        clips.append(Clip(name, CLIPS[name][0], path, media_seconds(path)))
    return clips


def _cpu_times():
    times = {}
    with open("/proc/stat") as f:
        for line in f:
            fields = line.split()
            if fields[0].startswith("cpu") and fields[0] != "cpu":
                values = [int(v) for v in fields[1:]]
                idle = values[3] + values[4]  # idle + iowait
                times[int(fields[0][3:])] = (sum(values), idle)
    return times


def parse_cpu_list(text):
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return sorted(cpus)


def choose_cpus(args):
    """The CPU set of every command: --cpu-list, or the --cpus least busy of those given."""
    given = sorted(os.sched_getaffinity(0))
    if args.cpu_list:
        cpus = parse_cpu_list(args.cpu_list)
        if not set(cpus) <= set(given):
            sys.exit(f"--cpu-list {args.cpu_list}: only {format_cpus(given)} are given")
        return cpus
    if args.cpus < 1 or args.cpus > len(given):
        sys.exit(f"--cpus {args.cpus}: {len(given)} CPUs are given to this process")
    before = _cpu_times()
    time.sleep(1.0)
    after = _cpu_times()

    def busy(cpu):
        total = after[cpu][0] - before[cpu][0]
        return 1 - (after[cpu][1] - before[cpu][1]) / total if total > 0 else 0

    return sorted(sorted(given, key=lambda cpu: (busy(cpu), cpu))[:args.cpus])


def format_cpus(cpus):
    ranges, start = [], None
    for i, cpu in enumerate(cpus):
        if start is None:
            start = cpu
        if i + 1 == len(cpus) or cpus[i + 1] != cpu + 1:
            ranges.append(str(start) if start == cpu else f"{start}-{cpu}")
            start = None
    return ",".join(ranges)


def pinned(command, cpus):
    return ["taskset", "-c", format_cpus(cpus)] + list(command)


@dataclass
class Sample:
    cpu: float  # user + system seconds of the process and its children
    user: float
    system: float
    wall: float
    rss_mib: float
    code: int


def measure(command, env=None, cpus=None):
    """Runs the command (pinned to `cpus` when given) and returns its Sample."""
    start = time.monotonic()
    proc = subprocess.Popen(pinned(command, cpus) if cpus else command, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        print(f"  warning: {command[0]} exited with {code}", file=sys.stderr)
    return Sample(usage.ru_utime + usage.ru_stime, usage.ru_utime, usage.ru_stime, wall,
                  usage.ru_maxrss / 1024, code)


def paired_rounds(runs, rounds, cpus, label=""):
    """Runs each (name, command, env) of `runs` once a round, `rounds` times, pinned to `cpus`,
    the order turned by one each round; returns, by name, the Samples in round order. An env may
    be a function, called before each run for an environment of its own."""
    samples = {name: [] for name, _, _ in runs}
    for r in range(rounds):
        turn = r % len(runs)
        for name, command, env in runs[turn:] + runs[:turn]:
            samples[name].append(measure(command, env() if callable(env) else env, cpus))
        print(f"  {label}round {r + 1} of {rounds} done", file=sys.stderr)
    return samples


def spread(values):
    """(median, lowest, highest)."""
    return statistics.median(values), min(values), max(values)


def ratios(numerator, denominator):
    """The CPU ratio of two runs' Samples, round by round."""
    return [a.cpu / b.cpu for a, b in zip(numerator, denominator)]


def format_ratio(values):
    median, low, high = spread(values)
    half = (high - low) / 2 / median * 100 if median else 0
    return f"{median:.3f}  (rounds {low:.3f}-{high:.3f}, +-{half:.1f} %, n={len(values)})"


def print_header(clip, cpus, rounds):
    print(f"\nclip {clip.name} ({clip.description}), {clip.seconds:.1f} s; "
          f"pinned to CPUs {format_cpus(cpus)} ({len(cpus)}); {rounds} paired rounds")


def print_table(runs, samples, seconds):
    print(f"{'run':<22} {'cpu/media s':>11} {'range':>13} {'user':>6} {'sys':>6} {'wall s':>7} "
          f"{'RSS MiB':>8}")
    for name, _, _ in runs:
        values = samples[name]
        median, low, high = spread([s.cpu / seconds for s in values])
        user = statistics.median(s.user for s in values) / seconds
        system = statistics.median(s.system for s in values) / seconds
        wall = statistics.median(s.wall for s in values)
        rss = statistics.median(s.rss_mib for s in values)
        print(f"{name:<22} {median:>11.3f} {low:>6.3f}-{high:<6.3f} {user:>6.3f} {system:>6.3f} "
              f"{wall:>7.2f} {rss:>8.1f}")


def print_ratio(label, values):
    print(f"{label:<40} {format_ratio(values)}")


def tool(build, *path):
    path = os.path.join(build, *path)
    if not os.access(path, os.X_OK):
        sys.exit(f"{path} is missing: build the default preset first")
    return path


def null_audio(**more):
    return dict(os.environ, ORVEL_WAVE_DEVICE="null", **more)


def ffmpeg_bgra(clip):
    """ffmpeg decoding the clip and converting every frame to BGRA, as fast as it can."""
    return ["ffmpeg", "-nostdin", "-i", clip, "-pix_fmt", "bgra", "-f", "null", "-"]


def mpv_null(clip):
    """mpv playing the clip in real time, with no video or audio output."""
    return ["mpv", "--vo=null", "--ao=null", "--really-quiet", clip]
