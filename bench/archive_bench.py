#!/usr/bin/env python3
"""An archive in one run: 10^5 generated recordings of 64 KiB (mixed kinds),
their paths streamed from `find -print0` into `wavreport -0 --files-from -`
with -j = the number of processors, as JSON Lines and as text reports; beside
it sox doing `-n stats` on every file through `xargs -0 -P N -n 64`, in
interleaved rounds. Prints files per second, MB/s (10^6 bytes), the median
of the rounds' ratios to sox, peak memory against a run of 10 inputs, the
processor and the load average.

    python3 bench/archive_bench.py [--build DIR] [--files 100000] [--kib 64]
                                   [--jobs N] [--runs 3] [--work DIR] [--keep]

The files are written once into WORK (a temporary folder unless given; kept
with --keep, and reused when WORK already holds them). Figures only: the
script fails only when a run fails or its output is incomplete."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from run_bench import peak_recorder, processor, recorded_usage


def timed_pipeline(command, measured):
    """Wall seconds of a shell pipeline, and the processor seconds and peak
    resident KiB of the one program of it that GNU time wraps (with its
    children; 0 when GNU time is missing), exit status and error text."""
    prefix, peak_file = peak_recorder()
    command = command.replace(measured, " ".join([q(word) for word in prefix] + [measured]), 1)
    start = time.perf_counter()
    done = subprocess.run(["sh", "-c", command], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    cpu, peak = recorded_usage(peak_file)
    return wall, cpu, peak, done.returncode, done.stderr


def q(path):
    return "'" + path.replace("'", "'\\''") + "'"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--files", type=int, default=100000)
    ap.add_argument("--kib", type=float, default=64)
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--runs", type=int, default=3, help="rounds: each runs wavreport --jsonl, -d and sox once")
    ap.add_argument("--work")
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    wavreport = os.path.abspath(os.path.join(args.build, "wavreport"))
    maker = os.path.abspath(os.path.join(args.build, "make_bench_wav"))
    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="twr-archive-")
    tree = os.path.join(work, "tree")
    stamp = os.path.join(work, "tree.done")
    expected = "%d %g\n" % (args.files, args.kib)
    try:
        if not (os.path.exists(stamp) and open(stamp).read() == expected):
            shutil.rmtree(tree, ignore_errors=True)
            start = time.perf_counter()
            subprocess.run([maker, "--tree", tree, str(args.files), str(args.kib)], check=True)
            print("generated %d files in %.1f s" % (args.files, time.perf_counter() - start))
            with open(stamp, "w") as f:
                f.write(expected)
        total_bytes = args.files * int(args.kib * 1024)
        # Both tools read from the page cache (a system that pages out what
        # has not been read for a while may need WORK on a tmpfs for that).
        subprocess.run(["sh", "-c", "find %s -name '*.wav' -print0 | xargs -0 cat > /dev/null" % q(tree)], check=True)
        load_before = os.getloadavg()
        find = "find %s -name '*.wav' -print0" % q(tree)
        first = lambda n: "find %s -name '*.wav' -print0 | head -z -n %d" % (q(tree), n)
        jsonl = os.path.join(work, "out.jsonl")
        reports = os.path.join(work, "reports")
        jsonl_run = "%s -q -j %d --jsonl -o %s -0 --files-from -" % (q(wavreport), args.jobs, q(jsonl))
        dir_run = "%s -q -j %d -d %s -0 --files-from -" % (q(wavreport), args.jobs, q(reports))

        def run_ours(source, command, label):
            wall, cpu, peak, status, err = timed_pipeline(source + " | " + command, q(wavreport))
            if status != 0:
                print("FAILED: %s exited %d: %s" % (label, status, err[-500:]))
                sys.exit(1)
            return wall, cpu, peak

        def complete(label):
            if label == "-d":
                made = sum(len(files) for _, _, files in os.walk(reports))
            else:
                with open(jsonl) as f:
                    made = sum(1 for _ in f)
            if made != args.files:
                print("FAILED: wavreport %s wrote %d outputs for %d files" % (label, made, args.files))
            return made == args.files

        sox = shutil.which("sox")
        each = "for f; do %s \"$f\" -n stats 2>/dev/null || exit 255; done" % q(sox or "sox")
        sox_run = "%s | xargs -0 -P %d -n 64 sh -c %s sh" % (find, args.jobs, q(each))

        # Each round runs every command once, in turn, so that a shared
        # machine's changes of load fall on all of them alike; the ratios are
        # the median of the rounds' ratios.
        labels = ("--jsonl", "-d")
        commands = {"--jsonl": jsonl_run, "-d": dir_run}
        walls = {label: [] for label in labels + ("sox",)}
        cpus = {label: [] for label in walls}
        peaks = {label: [] for label in labels}
        for _ in range(args.runs):
            # sox right after the JSON Lines, the run it is set against.
            for label in ("--jsonl", "sox", "-d"):
                if label == "sox":
                    if not sox:
                        continue
                    wall, cpu, _, status, err = timed_pipeline(sox_run, "xargs")
                    if status != 0:
                        print("FAILED: sox run exited %d: %s" % (status, err[-500:]))
                        return 1
                    walls["sox"].append(wall)
                    cpus["sox"].append(cpu)
                    continue
                # Each run writes afresh, as into a new folder: freeing the last
                # run's 0.2 GB of lines is not this run's work.
                shutil.rmtree(reports, ignore_errors=True)
                if os.path.exists(jsonl):
                    os.remove(jsonl)
                wall, cpu, peak = run_ours(find, commands[label], label)
                walls[label].append(wall)
                cpus[label].append(cpu)
                peaks[label].append(peak)
                if not complete(label):
                    return 1
        rows = {}
        for label in labels:
            # Every thread's working memory is there from about -j inputs on;
            # beyond that the peak should not move.
            small_peak = run_ours(first(10), commands[label], label + " (10 inputs)")[2]
            mid_peak = run_ours(first(1000), commands[label], label + " (1000 inputs)")[2]
            rows[label] = (statistics.median(walls[label]), statistics.median(cpus[label]), max(peaks[label]),
                           small_peak, mid_peak)

        print("processor: %s" % processor())
        # Other work on the machine slows both tools; the load says how much there was.
        print("load average (1, 5, 15 min): %.2f %.2f %.2f before, %.2f %.2f %.2f after"
              % (load_before + os.getloadavg()))
        print("%d files of %g KiB (7 kinds: 8- to 32-bit, 1 to 8 channels), %.2f GB, in the page cache, -j %d"
              % (args.files, args.kib, total_bytes / 1e9, args.jobs))
        print("%-34s %8s %9s %7s %9s %13s" % ("", "seconds", "files/s", "MB/s", "CPU s", "peak memory"))
        for label, (wall, cpu, peak, small_peak, mid_peak) in rows.items():
            print("%-34s %8.2f %9.0f %7.0f %9.1f %8.1f MiB  (10 inputs: %.1f MiB, 1000: %.1f MiB)"
                  % ("wavreport %s (median of %d)" % (label, args.runs), wall, args.files / wall,
                     total_bytes / wall / 1e6, cpu, peak / 1024, small_peak / 1024, mid_peak / 1024))
        if sox:
            print("%-34s %8.2f %9.0f %7.0f %9.1f" % ("xargs -P %d -n 64 sox -n stats (median)" % args.jobs,
                                                    statistics.median(walls["sox"]),
                                                    args.files / statistics.median(walls["sox"]),
                                                    total_bytes / statistics.median(walls["sox"]) / 1e6,
                                                    statistics.median(cpus["sox"])))
            for label in rows:
                ratios = [x / o for x, o in zip(walls["sox"], walls[label])]
                cpu_ratios = [x / o for x, o in zip(cpus["sox"], cpus[label]) if o]
                print("wavreport %-8s: %.1fx as fast as sox (rounds: %s), %.1fx less processor time"
                      % (label, statistics.median(ratios), ", ".join("%.1f" % r for r in ratios),
                         statistics.median(cpu_ratios) if cpu_ratios else 0))
        else:
            print("SKIPPED: sox is not installed, so there is no comparison")
        return 0
    finally:
        if not args.keep and not args.work:
            shutil.rmtree(work, ignore_errors=True)
        elif not args.keep:
            shutil.rmtree(tree, ignore_errors=True)
            for name in ("tree.done", "out.jsonl"):
                if os.path.exists(os.path.join(work, name)):
                    os.remove(os.path.join(work, name))
            shutil.rmtree(os.path.join(work, "reports"), ignore_errors=True)


if __name__ == "__main__":
    raise SystemExit(main())
