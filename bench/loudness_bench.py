#!/usr/bin/env python3
"""Times `wavreport --json --loudness` (everything that run computes) against
`wavreport --json` (the same run without the loudness), against
`ffmpeg -nostats -i FILE -af ebur128=peak=true -f null -` and against
libebur128 alone in true-peak mode (build/ebur128_peer), one file at a time
(-j 1), on generated recordings in the page cache; then `-j N` over a folder
of files against ffmpeg run N at a time. The commands alternate within each
round, and each ratio is the median of the rounds' ratios, so a shared
machine's changes of speed cancel out: the wall time and the processor time
(user + system) of --loudness against --json, and ffmpeg's and libebur128's
wall time against ours. Prints the processor the figures were measured on,
and the load average before and after (a shared machine's other work).

    python3 bench/loudness_bench.py [--build DIR] [--runs N] [--scale F] [--jobs N] [--files N] [--dir DIR]

--scale shrinks every file (0.02 gives a quick smoke run). Figures only: the
script never fails on speed."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_bench import processor, run  # noqa: E402  (wall time, peak memory, exit code and processor time of one run)

RATE = 48000
FILES = [
    # name, bits, channels, seconds
    ("5-min stereo 16-bit", 16, 2, 300),
    ("60-min stereo 16-bit", 16, 2, 3600),
    ("5-min 5.1 24-bit", 24, 6, 300),
]


def make(maker, path, bits, channels, seconds):
    mib = seconds * RATE * channels * (bits // 8) / 1048576.0
    subprocess.run([maker, path, str(bits), str(channels), repr(mib), "music", str(RATE)], check=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--files", type=int, default=16)
    ap.add_argument("--dir", default=None, help="where to write the files (default: a temporary folder)")
    args = ap.parse_args()
    wavreport = os.path.join(args.build, "wavreport")
    maker = os.path.join(args.build, "make_bench_wav")
    peer = os.path.join(args.build, "ebur128_peer")
    for tool, what in ((wavreport, "wavreport"), (peer, "ebur128_peer (a build with libebur128)")):
        if not os.path.exists(tool):
            sys.exit("loudness_bench: %s is missing: %s" % (tool, what))
    if not shutil.which("ffmpeg"):
        sys.exit("loudness_bench: ffmpeg is missing")
    ffmpeg = ["ffmpeg", "-nostats", "-hide_banner", "-i", None, "-af", "ebur128=peak=true", "-f", "null", "-"]
    workdir = args.dir or tempfile.mkdtemp(prefix="twr-loudness-bench-")
    os.makedirs(workdir, exist_ok=True)
    devnull = open(os.devnull, "w")
    print("processor:", processor())
    print("load average: %.2f %.2f %.2f" % os.getloadavg())
    print("%-22s %6s %8s %8s %9s %10s %10s %10s %12s %13s %9s" % (
        "file", "MiB", "json s", "ours s", "ffmpeg s", "ebur128 s", "ours/json", "cpu ratio", "ffmpeg/ours",
        "ebur128/ours", "peak KiB"))
    try:
        for name, bits, channels, seconds in FILES:
            seconds = max(4.0, seconds * args.scale)
            path = os.path.join(workdir, "%d-%d.wav" % (bits, channels))
            make(maker, path, bits, channels, seconds)
            run(["cat", path], stdout=devnull)  # into the page cache
            times = {"ours": [], "json": [], "ffmpeg": [], "peer": []}
            cpus = {"ours": [], "json": []}
            peak = 0
            for _ in range(args.runs):
                t, rss, code, cpu = run([wavreport, "--json", "--loudness", "-j", "1", path], stdout=devnull)
                if code != 0:
                    sys.exit("wavreport failed on %s" % path)
                times["ours"].append(t)
                cpus["ours"].append(cpu)
                peak = max(peak, rss)
                t, _, _, cpu = run([wavreport, "--json", "-j", "1", path], stdout=devnull)
                times["json"].append(t)
                cpus["json"].append(cpu)
                times["ffmpeg"].append(run([path if a is None else a for a in ffmpeg])[0])
                times["peer"].append(run([peer, path], stdout=devnull)[0])
            med = {k: statistics.median(v) for k, v in times.items()}
            vs_ffmpeg = statistics.median(f / o for f, o in zip(times["ffmpeg"], times["ours"]))
            vs_peer = statistics.median(p / o for p, o in zip(times["peer"], times["ours"]))
            vs_json = statistics.median(o / j for o, j in zip(times["ours"], times["json"]))
            cpu_vs_json = statistics.median(o / j if j > 0 else float("nan")
                                            for o, j in zip(cpus["ours"], cpus["json"]))
            print("%-22s %6.0f %8.3f %8.3f %9.3f %10.3f %10.2f %10.2f %12.2f %13.2f %9d" % (
                name, os.path.getsize(path) / 1048576.0, med["json"], med["ours"], med["ffmpeg"], med["peer"],
                vs_json, cpu_vs_json, vs_ffmpeg, vs_peer, peak), flush=True)
            os.remove(path)
        print()
        bench = os.path.join(args.build, "true_peak_bench")
        if os.path.exists(bench):
            print("the true-peak pass alone, each build, one channel of %.0f s at 48 kHz" % (300 * args.scale))
            subprocess.run([bench, repr(max(1.0, 300 * args.scale))], check=True)
            print()

        # A folder of files analysed -j N at a time, against ffmpeg run N at a time.
        folder = os.path.join(workdir, "folder")
        os.makedirs(folder, exist_ok=True)
        seconds = max(4.0, 300 * args.scale)
        paths = []
        for i in range(args.files):
            paths.append(os.path.join(folder, "take%02d.wav" % i))
            make(maker, paths[-1], 16, 2, seconds)
            run(["cat", paths[-1]], stdout=devnull)
        single = run([wavreport, "--json", "--loudness", "-j", "1", folder], stdout=devnull)[0]
        parallel = run([wavreport, "--json", "--loudness", "-j", str(args.jobs), folder], stdout=devnull)[0]
        start = time.perf_counter()
        pending = list(paths)
        running = []
        while pending or running:
            while pending and len(running) < args.jobs:
                running.append(subprocess.Popen([pending.pop(0) if a is None else a for a in ffmpeg],
                                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            running[0].wait()
            running.pop(0)
        ffmpeg_parallel = time.perf_counter() - start
        print("%d files of %.0f s stereo 16-bit: -j 1 %.3f s, -j %d %.3f s (%.1fx); ffmpeg %d at a time %.3f s "
              "(ffmpeg / ours %.2f)" % (args.files, seconds, single, args.jobs, parallel, single / parallel,
                                        args.jobs, ffmpeg_parallel, ffmpeg_parallel / parallel))
        print("load average: %.2f %.2f %.2f" % os.getloadavg())
    finally:
        if not args.dir:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
