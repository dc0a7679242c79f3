#!/usr/bin/env python3
"""Times wavreport against `cat FILE > /dev/null` (the cost of reading the file)
and `sox FILE -n stats` on generated recordings in the page cache, alternating
the commands, and prints median times, the median of each round's ratios (the
runs of a round follow one another, so a shared machine's changes of speed
between rounds cancel out) and peak memory. Beside the tool (`wavreport`, the
kernels it chooses), each build of the kernels that this processor runs is
timed with that build forced (report_with), through the library's own path
("lib/", on the caller's thread) and the tool's ("tool/", reading ahead on a
thread). It also times `wavreport --json` (the report's figures and the
quality figures, from the same read) and prints its ratio to the text
report: for the tool as it chooses,
and for each forced build (report_with --json, that build for the exact sums
and the quality figures alike) against the tool's text report with that
build ("tool/").

Beside the `cat` ratio, every time is given as a ratio to the fastest read
of the file (read_limit: pread on 1 to N threads into private buffers, the
best count's time) and to one thread's read, and with its processor time
(user + system, the process and its threads) per GiB; docs/performance.md
says what each tells.

    python3 bench/run_bench.py [--build DIR] [--runs N] [--scale F] [--dir DIR] [--builds LIST]
                               [--cpus LIST]

--scale shrinks every file (0.01 gives a quick smoke run); --builds names the
forced builds to time (comma-separated; default every one that runs here,
"none" for the tool alone). --cpus LIST (e.g. 0,0-1,0-3,all) adds a sweep of
processor counts: for each file, the tool's text report and the exported
entry on one thread (report_with with the tool's kernels), each run under
`taskset -c SET` ("all": no mask), side by side. Figures only: the script
never fails on speed."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

GIB = 1024.0 ** 3
FILES = [
    # name, bits, channels, MiB
    ("16-bit stereo music", 16, 2, 1024),
    ("16-bit mono", 16, 1, 1024),
    ("24-bit stereo", 24, 2, 1024),
    ("8-bit mono", 8, 1, 1024),
    ("32-bit stereo", 32, 2, 1024),
]
WORST = ["huge-data", "4-bit", "65535-channels"]


def peak_recorder():
    """GNU time's words that record a program's processor seconds (with its
    children's) and peak resident KiB in a file, and that file; ([], None)
    when GNU time is missing.

    The peak comes from GNU time: a child forked from Python would count
    Python's own pages in its high-water mark."""
    gnu_time = "/usr/bin/time"
    if not os.path.exists(gnu_time):
        return [], None
    fd, peak_file = tempfile.mkstemp()
    os.close(fd)
    return [gnu_time, "-f", "%U %S %M", "-o", peak_file], peak_file


def recorded_usage(peak_file):
    """The processor seconds and peak KiB a peak_recorder file holds ((0, 0)
    without one), the file removed."""
    if not peak_file:
        return 0.0, 0
    with open(peak_file) as f:
        words = f.read().split()
    os.remove(peak_file)
    try:
        return float(words[-3]) + float(words[-2]), int(words[-1])
    except (IndexError, ValueError):
        return 0.0, 0


def run_usage(cmd, stdout=subprocess.DEVNULL):
    """Wall seconds, processor seconds (user + system, the command's threads
    and its children's) and exit code of one run."""
    start = time.perf_counter()
    child = subprocess.Popen(cmd, stdout=stdout, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    return elapsed, usage.ru_utime + usage.ru_stime, child.returncode


def run(cmd, stdout=subprocess.DEVNULL):
    """Wall seconds, peak resident KiB (0 when GNU time is missing), exit code
    and processor seconds of one run."""
    prefix, peak_file = peak_recorder()
    elapsed, spent, code = run_usage(prefix + cmd, stdout)
    return elapsed, recorded_usage(peak_file)[1], code, spent


def read_limit(program, path, rounds, cpus=None):
    """The fastest read of path (seconds, threads) and one thread's read
    (seconds, processor seconds), from read_limit under the given mask;
    None where read_limit is not built (systems without pread)."""
    if not os.path.exists(program):
        return None
    out = subprocess.run(masked(cpus, [program, path, "--rounds", str(max(1, rounds))]),
                         capture_output=True, text=True, check=True).stdout
    figures = {}
    for line in out.splitlines():
        words = line.split()
        if len(words) == 3 and words[0] in ("limit", "one"):
            figures[words[0]] = (float(words[1]), float(words[2]))
    return figures["limit"], figures["one"]


def masked(cpus, cmd):
    """cmd run on the processors of cpus (a taskset list; None or "all": every one)."""
    return cmd if cpus in (None, "all") else ["taskset", "-c", cpus] + cmd


def ratio_of(a, b):
    return a / b if b > 0 else float("nan")


def sweep(name, bits, path, gib, cpus, runs, limiter, commands):
    """The text report and the exported entry on one thread, side by side
    under one processor mask: the median and least wall and processor time
    of each, the median processor time against one thread's read, and the
    tool's wall time against the entry's."""
    limits = read_limit(limiter, path, runs, cpus)
    one_cpu = limits[1][1] if limits else float("nan")
    walls = {label: [] for label, _ in commands}
    cpu = {label: [] for label, _ in commands}
    for _ in range(runs):
        for label, cmd in commands:
            t, spent, code = run_usage(masked(cpus, cmd))
            if code != 0:
                sys.exit("%s failed on %s under taskset -c %s" % (label, path, cpus))
            walls[label].append(t)
            cpu[label].append(spent)
    for label, _ in commands:
        print("%-22s cpus %-6s %-6s wall %.3f s (least %.3f)  cpu %.3f s/GiB (least %.3f), %.2f x one read"
              "%s" % (
            name, cpus, label, statistics.median(walls[label]), min(walls[label]),
            statistics.median(cpu[label]) / gib, min(cpu[label]) / gib,
            ratio_of(statistics.median(cpu[label]), one_cpu),
            ("  tool/entry %.2f" % statistics.median(t / e for t, e in zip(walls["tool"], walls["entry"])))
            if label == "tool" else ""), flush=True)


def processor():
    """The processor every figure is measured on: lscpu's model name, the
    processors this process may use, and the widest vector extension of the
    kernels' builds it runs."""
    try:
        out = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
    except OSError:
        out = ""
    fields = dict(line.split(":", 1) for line in out.splitlines() if ":" in line)
    model = fields.get("Model name", "unknown processor").strip()
    flags = fields.get("Flags", "").split()
    vector = "AVX-512" if "avx512f" in flags else "AVX2" if "avx2" in flags else "no AVX2"
    if "Flags" not in fields:
        vector = fields.get("Architecture", "").strip() or "unknown extensions"
    return "%s, %d CPUs, %s" % (model, len(os.sched_getaffinity(0)), vector)


def ensure_tools():
    """sox for the peer figures and GNU time for peak memory, from Debian when missing."""
    missing = [pkg for pkg, path in (("sox", shutil.which("sox")), ("time", os.path.exists("/usr/bin/time") or None))
               if not path]
    if missing and os.geteuid() == 0 and shutil.which("apt-get"):
        subprocess.run(["apt-get", "install", "-y", "--no-install-recommends"] + missing,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return bool(shutil.which("sox"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--dir", default=None, help="where to write the files (default: a temporary folder)")
    ap.add_argument("--builds", default=None)
    ap.add_argument("--no-sox", action="store_true", help="leave sox out (it takes the longest)")
    ap.add_argument("--cpus", default=None,
                    help="processor sets to sweep the text report and the exported entry over, e.g. 0,0-1,0-3,all")
    args = ap.parse_args()
    wavreport = os.path.join(args.build, "wavreport")
    maker = os.path.join(args.build, "make_bench_wav")
    forcer = os.path.join(args.build, "report_with")
    limiter = os.path.join(args.build, "read_limit")
    cpu_sets = [c for c in (args.cpus or "").split(",") if c]
    if cpu_sets and not shutil.which("taskset") and cpu_sets != ["all"]:
        sys.exit("--cpus needs taskset")
    here = subprocess.run([forcer, "--list"], capture_output=True, text=True, check=True).stdout.split()
    if args.builds is None:
        builds = here
    elif args.builds == "none":
        builds = []
    else:
        builds = [b for b in args.builds.split(",") if b]
        for b in builds:
            if b not in here:
                print("build %s: not measured (this processor does not run it)" % b)
        builds = [b for b in builds if b in here]
    chosen = here[0] if here else "?"
    print("processor: %s" % processor())
    # Other work on a shared machine slows the runs; the load says how much there was.
    print("load average (1, 5, 15 min) at the start: %.2f %.2f %.2f" % os.getloadavg())
    have_sox = ensure_tools() and not args.no_sox
    workdir = args.dir or tempfile.mkdtemp(prefix="twr-bench-")
    os.makedirs(workdir, exist_ok=True)
    report = os.path.join(workdir, "report.txt")
    devnull = open(os.devnull, "w")
    print("ratio: to cat; /limit: to the fastest pread of the file; /one: to one thread's pread;"
          " cpu: user + system seconds per GiB")
    print("%-22s %-16s %6s %7s %8s %7s %7s %7s %6s %7s %8s %9s" % (
        "file", "kernels", "MiB", "cat s", "ours s", "sox s", "ratio", "/limit", "/one", "cpu/GiB",
        "sox/ours", "peak KiB"))
    try:
        for name, bits, channels, mib in FILES:
            size = max(1.0, mib * args.scale)
            path = os.path.join(workdir, "%d-%d.wav" % (bits, channels))
            subprocess.run([maker, path, str(bits), str(channels), str(size)], check=True)
            run(["cat", path], stdout=devnull)  # into the page cache
            gib = os.path.getsize(path) / GIB
            limits = read_limit(limiter, path, args.runs)
            if limits:
                (limit, limit_threads), (one, one_cpu) = limits
                print("%-22s read limit %.4f s on %d threads; one thread %.4f s, processor %.3f s/GiB" % (
                    name, limit, limit_threads, one, one_cpu / gib), flush=True)
            else:
                limit = one = float("nan")
            commands = [("tool: " + chosen, [wavreport, path, report])]
            for b in builds:
                commands.append(("lib/" + b, [forcer, b, path, report]))
                commands.append(("tool/" + b, [forcer, "--read-ahead", b, path, report]))
            json_args = ["-q", "--json", "-o", os.devnull, path]
            json_commands = [("json", [wavreport] + json_args)]
            json_commands += [("json/" + b, [forcer, "--json", b] + json_args) for b in builds]
            times = {"cat": [], "sox": []}
            for label, _ in json_commands:
                times[label] = []
            for label, _ in commands:
                times[label] = []
            peaks = {label: 0 for label, _ in commands}
            cpu = {label: [] for label in times}
            for _ in range(args.runs):
                times["cat"].append(run(["cat", path], stdout=devnull)[0])
                for label, cmd in commands:
                    t, rss, code, spent = run(cmd)
                    if code != 0:
                        sys.exit("%s failed on %s" % (label, path))
                    times[label].append(t)
                    cpu[label].append(spent)
                    peaks[label] = max(peaks[label], rss)
                for label, cmd in json_commands:
                    t, _, code, spent = run(cmd)
                    if code != 0:
                        sys.exit("%s --json failed on %s" % (label, path))
                    times[label].append(t)
                    cpu[label].append(spent)
                if have_sox:
                    times["sox"].append(run(["sox", path, "-n", "stats"])[0])
            cat = statistics.median(times["cat"])
            sox = statistics.median(times["sox"]) if times["sox"] else float("nan")
            for label, _ in commands:
                ours = statistics.median(times[label])
                ratio = statistics.median(o / c for o, c in zip(times[label], times["cat"]))
                versus = (statistics.median(x / o for x, o in zip(times["sox"], times[label]))
                          if times["sox"] else float("nan"))
                print("%-22s %-16s %6.0f %7.3f %8.3f %7.3f %7.2f %7.2f %6.2f %7.3f %8.1f %9d" % (
                    name, label.replace("tool: ", "wavreport/"), size, cat, ours, sox, ratio,
                    ratio_of(ours, limit), ratio_of(ours, one),
                    statistics.median(cpu[label]) / gib, versus, peaks[label]), flush=True)
            for label, _ in json_commands:
                text = "tool: " + chosen if label == "json" else "tool/" + label.split("/", 1)[1]
                shown = "wavreport/" + chosen if label == "json" else text
                print("%-22s %-16s --json %.3f s, json/text %.2f, /limit %.2f, cpu %.3f s/GiB" % (
                    name, shown, statistics.median(times[label]),
                    statistics.median(j / o for j, o in zip(times[label], times[text])),
                    ratio_of(statistics.median(times[label]), limit), statistics.median(cpu[label]) / gib),
                      flush=True)
            for cpus in cpu_sets:
                sweep(name, bits, path, gib, cpus, args.runs, limiter, [
                    ("entry", [forcer, chosen, path, report]), ("tool", [wavreport, path, report])])
            os.remove(path)
        print()
        print("worst cases (one read of a small file each)")
        for kind in WORST:
            path = os.path.join(workdir, kind + ".wav")
            subprocess.run([maker, path, "16", "2", "0", kind], check=True)
            t, rss, code, _ = run([wavreport, path, report])
            print("%-22s %9.3f s  exit %d  peak %d KiB" % (kind, t, code, rss), flush=True)
            os.remove(path)
        print()
        print("peak memory against file size (16-bit stereo)")
        for mib in (10, max(10, 1024 * args.scale)):
            path = os.path.join(workdir, "mem.wav")
            subprocess.run([maker, path, "16", "2", str(mib)], check=True)
            _, rss, _, _ = run([wavreport, path, report])
            _, json_rss, _, _ = run([wavreport, "-q", "--json", "-o", os.devnull, path])
            print("%6.0f MiB file: peak %d KiB, --json %d KiB" % (mib, rss, json_rss), flush=True)
            os.remove(path)
        print("load average (1, 5, 15 min) at the end: %.2f %.2f %.2f" % os.getloadavg())
    finally:
        if not args.dir:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
