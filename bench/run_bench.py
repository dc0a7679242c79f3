#!/usr/bin/env python3
"""Times wavreport against `cat FILE > /dev/null` (the cost of reading the file)
and `sox FILE -n stats` on generated recordings in the page cache, alternating
the commands, and prints median times, the median of each round's ratios (the
runs of a round follow one another, so a shared machine's changes of speed
between rounds cancel out) and peak memory. Beside the tool (`wavreport`, the
kernels it chooses), each build of the kernels that this processor runs is
timed with that build forced (report_with), through the library's own path
("lib/", on the caller's thread) and the tool's ("tool/", reading ahead on a
thread), against its own target. It also times `wavreport --json` (the
report's figures and the quality figures, from the same read) and prints its
ratio to the text report, whose target is 1.5: for the tool as it chooses,
and for each forced build (report_with --json, that build for the exact sums
and the quality figures alike) against the tool's text report with that
build ("tool/").

    python3 bench/run_bench.py [--build DIR] [--runs N] [--scale F] [--dir DIR] [--builds LIST]

--scale shrinks every file (0.01 gives a quick smoke run); --builds names the
forced builds to time (comma-separated; default every one that runs here,
"none" for the tool alone). Figures only: the script never fails on speed."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

FILES = [
    # name, bits, channels, MiB, target ratio to cat per build, target sox / wavreport
    ("16-bit stereo music", 16, 2, 1024, {"avx2": 1.3, "avx512": 1.2, "portable": 3}, 15),
    ("16-bit mono", 16, 1, 1024, {"avx2": 1.3, "avx512": 1.2, "portable": 3}, 15),
    ("24-bit stereo", 24, 2, 1024, {"avx2": 1.8, "avx512": 1.3, "portable": 5}, 10),
    ("8-bit mono", 8, 1, 256, {"avx2": 1.3, "avx512": 1.2, "portable": 3}, 15),
    ("32-bit stereo", 32, 2, 1024, {"avx2": 2.2, "avx512": 1.5, "portable": 6}, 10),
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


def run(cmd, stdout=subprocess.DEVNULL):
    """Wall seconds, peak resident KiB (0 when GNU time is missing) and exit code of one run."""
    prefix, peak_file = peak_recorder()
    start = time.perf_counter()
    code = subprocess.run(prefix + cmd, stdout=stdout, stderr=subprocess.DEVNULL).returncode
    elapsed = time.perf_counter() - start
    return elapsed, recorded_usage(peak_file)[1], code


def processor_name():
    """The processor's model name as lscpu gives it, for every figure printed."""
    try:
        out = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
    except OSError:
        return "unknown processor"
    for line in out.splitlines():
        if line.startswith("Model name:"):
            return line.split(":", 1)[1].strip()
    return "unknown processor"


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
    args = ap.parse_args()
    wavreport = os.path.join(args.build, "wavreport")
    maker = os.path.join(args.build, "make_bench_wav")
    forcer = os.path.join(args.build, "report_with")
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
    print("processor: %s" % processor_name())
    have_sox = ensure_tools() and not args.no_sox
    workdir = args.dir or tempfile.mkdtemp(prefix="twr-bench-")
    os.makedirs(workdir, exist_ok=True)
    report = os.path.join(workdir, "report.txt")
    devnull = open(os.devnull, "w")
    print("%-22s %-16s %6s %7s %8s %7s %7s %6s %8s %6s %9s" % (
        "file", "kernels", "MiB", "cat s", "ours s", "sox s", "ratio", "target", "sox/ours", "target",
        "peak KiB"))
    try:
        for name, bits, channels, mib, targets, sox_target in FILES:
            size = max(1.0, mib * args.scale)
            path = os.path.join(workdir, "%d-%d.wav" % (bits, channels))
            subprocess.run([maker, path, str(bits), str(channels), str(size)], check=True)
            run(["cat", path], stdout=devnull)  # into the page cache
            commands = [("tool: " + chosen, [wavreport, path, report], targets.get(chosen))]
            for b in builds:
                commands.append(("lib/" + b, [forcer, b, path, report], targets.get(b)))
                commands.append(("tool/" + b, [forcer, "--read-ahead", b, path, report], targets.get(b)))
            json_args = ["-q", "--json", "-o", os.devnull, path]
            json_commands = [("json", [wavreport] + json_args)]
            json_commands += [("json/" + b, [forcer, "--json", b] + json_args) for b in builds]
            times = {"cat": [], "sox": []}
            for label, _ in json_commands:
                times[label] = []
            for label, _, _ in commands:
                times[label] = []
            peaks = {label: 0 for label, _, _ in commands}
            for _ in range(args.runs):
                times["cat"].append(run(["cat", path], stdout=devnull)[0])
                for label, cmd, _ in commands:
                    t, rss, code = run(cmd)
                    if code != 0:
                        sys.exit("%s failed on %s" % (label, path))
                    times[label].append(t)
                    peaks[label] = max(peaks[label], rss)
                for label, cmd in json_commands:
                    t, _, code = run(cmd)
                    if code != 0:
                        sys.exit("%s --json failed on %s" % (label, path))
                    times[label].append(t)
                if have_sox:
                    times["sox"].append(run(["sox", path, "-n", "stats"])[0])
            cat = statistics.median(times["cat"])
            sox = statistics.median(times["sox"]) if times["sox"] else float("nan")
            for label, _, target in commands:
                ours = statistics.median(times[label])
                ratio = statistics.median(o / c for o, c in zip(times[label], times["cat"]))
                versus = (statistics.median(x / o for x, o in zip(times["sox"], times[label]))
                          if times["sox"] else float("nan"))
                print("%-22s %-16s %6.0f %7.3f %8.3f %7.3f %7.2f %6s %8.1f %6s %9d" % (
                    name, label.replace("tool: ", "wavreport/"), size, cat, ours, sox, ratio,
                    "%.1f" % target if target else "-", versus, "-" if label.endswith("portable") else sox_target,
                    peaks[label]), flush=True)
            for label, _ in json_commands:
                text = "tool: " + chosen if label == "json" else "tool/" + label.split("/", 1)[1]
                shown = "wavreport/" + chosen if label == "json" else text
                print("%-22s %-16s --json %.3f s, json/text %.2f (target 1.5)" % (
                    name, shown, statistics.median(times[label]),
                    statistics.median(j / o for j, o in zip(times[label], times[text]))), flush=True)
            os.remove(path)
        print()
        print("worst cases (one read of a small file each)")
        for kind in WORST:
            path = os.path.join(workdir, kind + ".wav")
            subprocess.run([maker, path, "16", "2", "0", kind], check=True)
            t, rss, code = run([wavreport, path, report])
            print("%-22s %9.3f s  exit %d  peak %d KiB" % (kind, t, code, rss), flush=True)
            os.remove(path)
        print()
        print("peak memory against file size (16-bit stereo)")
        for mib in (10, max(10, 1024 * args.scale)):
            path = os.path.join(workdir, "mem.wav")
            subprocess.run([maker, path, "16", "2", str(mib)], check=True)
            _, rss, _ = run([wavreport, path, report])
            print("%6.0f MiB file: peak %d KiB" % (mib, rss), flush=True)
            os.remove(path)
    finally:
        if not args.dir:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
