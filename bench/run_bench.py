#!/usr/bin/env python3
"""Times wavreport against `cat FILE > /dev/null` (the cost of reading the file)
and `sox FILE -n stats` on generated recordings in the page cache, alternating
the commands, and prints median times, the median of each round's ratios (the
runs of a round follow one another, so a shared machine's changes of speed
between rounds cancel out) and peak memory. It also times `wavreport --json`
(the report's figures and the quality figures, from the same read) and prints
its ratio to the text report, whose target is 1.5.

    python3 bench/run_bench.py [--build DIR] [--runs N] [--scale F] [--dir DIR]

--scale shrinks every file (0.01 gives a quick smoke run). Figures only: the
script never fails on speed."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

FILES = [
    # name, bits, channels, MiB, target ratio to cat
    ("16-bit stereo music", 16, 2, 1024, 1.5),
    ("16-bit mono", 16, 1, 1024, 1.5),
    ("24-bit stereo", 24, 2, 1024, 1.5),
    ("8-bit mono", 8, 1, 256, 1.5),
    ("32-bit stereo", 32, 2, 1024, 2.0),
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
    ap.add_argument("--no-sox", action="store_true", help="leave sox out (it takes the longest)")
    args = ap.parse_args()
    wavreport = os.path.join(args.build, "wavreport")
    maker = os.path.join(args.build, "make_bench_wav")
    have_sox = ensure_tools() and not args.no_sox
    workdir = args.dir or tempfile.mkdtemp(prefix="twr-bench-")
    os.makedirs(workdir, exist_ok=True)
    report = os.path.join(workdir, "report.txt")
    devnull = open(os.devnull, "w")
    print("%-22s %8s %9s %9s %9s %8s %8s %9s %9s %9s %10s" % (
        "file", "MiB", "cat s", "wavrep s", "sox s", "ratio", "target", "sox/ours", "peak KiB", "json s",
        "json/text"))
    try:
        for name, bits, channels, mib, target in FILES:
            size = max(1.0, mib * args.scale)
            path = os.path.join(workdir, "%d-%d.wav" % (bits, channels))
            subprocess.run([maker, path, str(bits), str(channels), str(size)], check=True)
            run(["cat", path], stdout=devnull)  # into the page cache
            times = {"cat": [], "ours": [], "sox": [], "json": []}
            peak = 0
            for _ in range(args.runs):
                times["cat"].append(run(["cat", path], stdout=devnull)[0])
                t, rss, code = run([wavreport, path, report])
                if code != 0:
                    sys.exit("wavreport failed on %s" % path)
                times["ours"].append(t)
                peak = max(peak, rss)
                t, _, code = run([wavreport, "-q", "--json", "-o", os.devnull, path])
                if code != 0:
                    sys.exit("wavreport --json failed on %s" % path)
                times["json"].append(t)
                if have_sox:
                    times["sox"].append(run(["sox", path, "-n", "stats"])[0])
            cat, ours = statistics.median(times["cat"]), statistics.median(times["ours"])
            sox = statistics.median(times["sox"]) if times["sox"] else float("nan")
            ratio = statistics.median(o / c for o, c in zip(times["ours"], times["cat"]))
            versus = (statistics.median(x / o for x, o in zip(times["sox"], times["ours"]))
                      if times["sox"] else float("nan"))
            json_ratio = statistics.median(j / o for j, o in zip(times["json"], times["ours"]))
            print("%-22s %8.0f %9.3f %9.3f %9.3f %8.2f %8.1f %9.1f %9d %9.3f %10.2f" % (
                name, size, cat, ours, sox, ratio, target, versus, peak, statistics.median(times["json"]),
                json_ratio), flush=True)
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
