#!/usr/bin/env python3
"""Times `wavreport -d OUT -j N FILES...` against running wavreport on the
same files one after another, over a folder of generated recordings of mixed
kinds, and checks that both give byte-identical reports.

    python3 bench/batch_bench.py [--build DIR] [--files 200] [--mib 4] [--jobs 8]"""

import argparse
import filecmp
import os
import shutil
import subprocess
import tempfile
import time

KINDS = [(16, 2), (16, 1), (24, 2), (8, 1), (32, 2), (24, 6), (16, 8)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--files", type=int, default=200)
    ap.add_argument("--mib", type=float, default=4.0, help="size of each file")
    ap.add_argument("--jobs", type=int, default=8)
    args = ap.parse_args()
    wavreport = os.path.abspath(os.path.join(args.build, "wavreport"))
    maker = os.path.abspath(os.path.join(args.build, "make_bench_wav"))
    work = tempfile.mkdtemp(prefix="twr-batch-")
    try:
        inputs = []
        for i in range(args.files):
            bits, channels = KINDS[i % len(KINDS)]
            path = os.path.join(work, "in", "take%03d.wav" % i)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            subprocess.run([maker, path, str(bits), str(channels), str(args.mib)], check=True)
            inputs.append(path)
        for p in inputs:  # into the page cache
            with open(p, "rb") as f:
                while f.read(1 << 20):
                    pass
        one = os.path.join(work, "one")
        os.makedirs(one)
        start = time.perf_counter()
        for p in inputs:
            name = os.path.splitext(os.path.basename(p))[0] + ".txt"
            subprocess.run([wavreport, p, os.path.join(one, name)], check=True, stdout=subprocess.DEVNULL)
        sequential = time.perf_counter() - start
        batch = os.path.join(work, "batch")
        start = time.perf_counter()
        subprocess.run([wavreport, "-q", "-d", batch, "-j", str(args.jobs)] + inputs, check=True,
                       stderr=subprocess.DEVNULL)
        parallel = time.perf_counter() - start
        names = sorted(os.listdir(one))
        same = sorted(os.listdir(batch)) == names and all(
            filecmp.cmp(os.path.join(one, n), os.path.join(batch, n), shallow=False) for n in names)
        print("%d files of %.1f MiB (%d kinds), %d processors here" % (args.files, args.mib, len(KINDS), os.cpu_count()))
        print("one after another: %.3f s" % sequential)
        print("-d -j %d:           %.3f s" % (args.jobs, parallel))
        print("speed-up:          %.1fx" % (sequential / parallel))
        print("reports byte-identical: %s" % ("yes" if same else "NO"))
        return 0 if same else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    raise SystemExit(main())
