#!/usr/bin/env python3
"""Times wavreports.scan against what Python users do without it:
soundfile.read and numpy (peak, RMS, DC offset, min and max per channel),
in one process, on a folder of recordings (16-bit stereo, 30 s each) and on
one large file, with the library on one thread and on all of them. The
tool's own `wavreport --jsonl` runs beside them show that the module keeps
what the engine does. Figures only, with the processor lscpu names; files
warm in the page cache (each set read once before it is timed).

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--build build]
        [--files 1000] [--seconds 30] [--big-gib 1] [--work DIR] [--skip-soundfile-big]

Needs numpy and soundfile (python3-numpy, python3-soundfile) and the
build's wavreport and make_bench_wav. Takes about 6 GB of disk for the
defaults; the files are removed at the end."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy
import soundfile

import wavreports

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_bench import processor  # noqa: E402


def numpy_figures(x):
    """Peak, RMS, DC offset, min and max of each channel (x: frames x channels, floats in [-1, 1))."""
    return (numpy.max(numpy.abs(x), axis=0), numpy.sqrt(numpy.mean(numpy.square(x, dtype=numpy.float64), axis=0)),
            numpy.mean(x, axis=0, dtype=numpy.float64), numpy.min(x, axis=0), numpy.max(x, axis=0))


def soundfile_numpy(paths):
    """What a user writes: read each file whole, then numpy."""
    for path in paths:
        x, _ = soundfile.read(path, dtype="float32", always_2d=True)
        numpy_figures(x)


def soundfile_numpy_blocks(path, frames=1 << 20):
    """The same on a file too large to read whole: block by block."""
    peak = lo = hi = None
    total = squares = 0.0
    count = 0
    for x in soundfile.blocks(path, blocksize=frames, dtype="float32", always_2d=True):
        p, _, _, mn, mx = numpy_figures(x)
        peak = p if peak is None else numpy.maximum(peak, p)
        lo = mn if lo is None else numpy.minimum(lo, mn)
        hi = mx if hi is None else numpy.maximum(hi, mx)
        total = total + numpy.sum(x, axis=0, dtype=numpy.float64)
        squares = squares + numpy.sum(numpy.square(x, dtype=numpy.float64), axis=0)
        count += len(x)
    return peak, numpy.sqrt(squares / count), total / count, lo, hi


def timed(what, run):
    start = time.perf_counter()
    run()
    return what, time.perf_counter() - start


def warm(paths):
    for path in paths:
        with open(path, "rb") as f:
            while f.read(1 << 24):
                pass


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--files", type=int, default=1000)
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--big-gib", type=float, default=1)
    ap.add_argument("--work", help="where to write the files (default: a temporary folder)")
    ap.add_argument("--skip-soundfile-big", action="store_true")
    args = ap.parse_args()
    wavreport = os.path.abspath(os.path.join(args.build, "wavreport"))
    maker = os.path.abspath(os.path.join(args.build, "make_bench_wav"))
    work = tempfile.mkdtemp(prefix="twr-pybench-", dir=args.work)
    threads = os.cpu_count()
    try:
        folder = os.path.join(work, "folder")
        os.makedirs(folder)
        mib = args.seconds * 44100 * 4 / (1 << 20)
        first = os.path.join(folder, "take0000.wav")
        subprocess.run([maker, first, "16", "2", repr(mib)], check=True, stdout=subprocess.DEVNULL)
        paths = [first]
        for i in range(1, args.files):
            paths.append(os.path.join(folder, "take%04d.wav" % i))
            shutil.copyfile(first, paths[-1])  # a file of its own, as in any collection
        big = os.path.join(work, "big.wav")
        subprocess.run([maker, big, "16", "2", repr(args.big_gib * 1024)], check=True, stdout=subprocess.DEVNULL)

        print("processor: %s; Python %s, numpy %s, soundfile %s, wavreports %s" % (
            processor(), sys.version.split()[0], numpy.__version__, soundfile.__version__, wavreports.__version__))
        rows = []
        warm(paths)
        set_name = "%d files, %g s 16-bit stereo (%.0f MiB)" % (args.files, args.seconds, mib * args.files)
        for what, run in (
                ("soundfile.read + numpy", lambda: soundfile_numpy(paths)),
                ("wavreports.scan, jobs=1", lambda: sum(1 for _ in wavreports.scan(folder, jobs=1))),
                ("wavreports.scan, jobs=%d" % threads, lambda: sum(1 for _ in wavreports.scan(folder))),
                ("wavreport --jsonl -j 1", lambda: subprocess.run([wavreport, "--jsonl", "-q", "-j", "1", folder],
                                                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)),
                ("wavreport --jsonl", lambda: subprocess.run([wavreport, "--jsonl", "-q", folder],
                                                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))):
            rows.append((set_name,) + timed(what, run))
        warm([big])
        set_name = "one file of %g GiB, 16-bit stereo" % args.big_gib
        big_runs = [] if args.skip_soundfile_big else [
            ("soundfile.blocks + numpy", lambda: soundfile_numpy_blocks(big))]
        big_runs += [
            ("wavreports.scan, jobs=1", lambda: list(wavreports.scan([big], jobs=1))),
            ("wavreports.scan, jobs=%d" % threads, lambda: list(wavreports.scan([big]))),
            ("wavreports.analyse", lambda: wavreports.analyse(big)),
            ("wavreport --jsonl", lambda: subprocess.run([wavreport, "--jsonl", "-q", big],
                                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))]
        for what, run in big_runs:
            rows.append((set_name,) + timed(what, run))

        print("| set | run | seconds | against soundfile + numpy |")
        print("|---|---|---:|---:|")
        base = {}
        for set_name, what, seconds in rows:
            base.setdefault(set_name, seconds if what.startswith("soundfile") else None)
            ratio = base[set_name] / seconds if base[set_name] else None
            print("| %s | %s | %.3f | %s |" % (set_name, what, seconds, "%.0fx" % ratio if ratio else ""))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
