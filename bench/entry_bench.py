#!/usr/bin/env python3
"""Times the library's own path, the one the exported entry `WAVReports`
runs (report_with BUILD IN OUT: the whole run on the caller's thread, with
that build of the kernels forced), against one thread's pread of the same
file (read_limit --threads 1), on generated recordings in the page cache.
Each round runs the read and then every build once, so that a shared
machine's changes of speed fall on all of them alike. Prints, per file and
build, the least and median wall time and processor time (user + system),
and their ratios to the read's: figures only, the script never fails on
speed.

    python3 bench/entry_bench.py [--build DIR] [--runs N] [--scale F] [--dir DIR] [--builds LIST]

The entry's times are those of a process (its start and the report's
writing included); the read's are those of the read alone."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from run_bench import GIB, processor, ratio_of, run

FILES = [
    # name, bits, channels, MiB
    ("16-bit stereo music", 16, 2, 1024),
    ("16-bit mono", 16, 1, 1024),
    ("8-bit mono", 8, 1, 1024),
    ("24-bit stereo", 24, 2, 1024),
    ("32-bit stereo", 32, 2, 1024),
]


def one_read(limiter, path):
    """One thread's timed pread of path: wall and processor seconds."""
    out = subprocess.run([limiter, path, "--threads", "1", "--rounds", "1"],
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        words = line.split()
        if len(words) == 3 and words[0] == "one":
            return float(words[1]), float(words[2])
    sys.exit("read_limit gave no one-thread figure for %s" % path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--dir", default=None, help="where to write the files (default: a temporary folder)")
    ap.add_argument("--builds", default=None, help="comma-separated builds (default: every one that runs here)")
    args = ap.parse_args()
    maker = os.path.join(args.build, "make_bench_wav")
    forcer = os.path.join(args.build, "report_with")
    limiter = os.path.join(args.build, "read_limit")
    here = subprocess.run([forcer, "--list"], capture_output=True, text=True, check=True).stdout.split()
    builds = here if args.builds is None else [b for b in args.builds.split(",") if b in here]
    print("processor: %s; builds: %s" % (processor(), ", ".join(builds)))
    print("wall and processor (user + system) seconds: least / median; x read: the entry's over one thread's pread")
    print("%-20s %-9s %15s %15s %13s %13s" % ("file", "build", "wall s", "cpu s", "wall x read", "cpu x read"))
    workdir = args.dir or tempfile.mkdtemp(prefix="twr-entry-")
    os.makedirs(workdir, exist_ok=True)
    report = os.path.join(workdir, "report.txt")
    try:
        for name, bits, channels, mib in FILES:
            path = os.path.join(workdir, "%d-%d.wav" % (bits, channels))
            subprocess.run([maker, path, str(bits), str(channels), str(max(1.0, mib * args.scale))], check=True)
            run(["cat", path])  # into the page cache
            labels = ["read"] + builds
            wall = {label: [] for label in labels}
            cpu = {label: [] for label in labels}
            for _ in range(args.runs):
                w, c = one_read(limiter, path)
                wall["read"].append(w)
                cpu["read"].append(c)
                for b in builds:
                    w, _, code, c = run([forcer, b, path, report])
                    if code != 0:
                        sys.exit("report_with %s failed on %s" % (b, path))
                    wall[b].append(w)
                    cpu[b].append(c)
            for label in labels:
                least_w, median_w = min(wall[label]), statistics.median(wall[label])
                least_c, median_c = min(cpu[label]), statistics.median(cpu[label])
                ratios = ""
                if label != "read":
                    ratios = "%6.2f /%5.2f %6.2f /%5.2f" % (
                        ratio_of(least_w, min(wall["read"])), ratio_of(median_w, statistics.median(wall["read"])),
                        ratio_of(least_c, min(cpu["read"])), ratio_of(median_c, statistics.median(cpu["read"])))
                print("%-20s %-9s %7.4f /%7.4f %7.4f /%7.4f %s" % (
                    name, label, least_w, median_w, least_c, median_c, ratios), flush=True)
            print("%-20s %.3f GiB" % ("", os.path.getsize(path) / GIB), flush=True)
            os.remove(path)
    finally:
        if not args.dir:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
