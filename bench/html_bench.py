#!/usr/bin/env python3
"""The page form's cost: 10^4 small generated recordings (stereo 16-bit,
a second at 8 kHz, a tone of a level of its own each) measured as JSON Lines
alone and as JSON Lines with the page beside it (`--jsonl -o FILE --html
PAGE`, one read), each the best of a few runs; prints the wall seconds of
both, what the page adds, the page's size (and per file, per channel), and
the processor. With --browser, also the seconds headless Chromium takes to
open the page and draw its first screen (Selenium; skipped without it).

    python3 bench/html_bench.py [--build DIR] [--files 10000] [--jobs N]
                                [--runs 3] [--work DIR] [--browser]

Figures only: the script fails only when a run fails."""

import argparse
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from archive_bench import processor


def small_wav(index, rate=8000, seconds=1.0):
    level = 0.05 + 0.9 * ((index * 7919) % 1000) / 1000
    frames = int(rate * seconds)
    data = bytearray()
    for i in range(frames):
        v = int(level * 32767 * math.sin(2 * math.pi * 440 * i / rate))
        data += struct.pack("<hh", v, v // 2)
    fmt = struct.pack("<HHIIHH", 1, 2, rate, rate * 4, 4, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def make_files(folder, count):
    os.makedirs(folder, exist_ok=True)
    paths = [os.path.join(folder, "%05d.wav" % i) for i in range(count)]
    if all(os.path.exists(p) for p in paths):
        return paths
    # A handful of distinct files, copied: generating 10^4 in Python is slow.
    templates = [small_wav(i) for i in range(64)]
    for i, p in enumerate(paths):
        with open(p, "wb") as f:
            f.write(templates[i % len(templates)])
    return paths


def best_of(command, runs):
    best = math.inf
    for _ in range(runs):
        start = time.perf_counter()
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        best = min(best, time.perf_counter() - start)
        if done.returncode not in (0, 3):
            sys.exit("run failed (%d): %s\n%s" % (done.returncode, " ".join(command), done.stderr[-2000:]))
    return best


def first_screen_seconds(page):
    """Seconds from asking Chromium for the page to its first screen drawn, or None."""
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        return None
    binary, driver_path = shutil.which("chromium"), shutil.which("chromedriver")
    if not binary or not driver_path:
        return None
    with tempfile.TemporaryDirectory() as profile:
        options = webdriver.ChromeOptions()
        options.binary_location = binary
        for arg in ["--headless=new", "--user-data-dir=" + profile, "--window-size=1400,1000", "--disable-gpu"]:
            options.add_argument(arg)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        driver = webdriver.Chrome(service=Service(driver_path), options=options)
        try:
            driver.get("about:blank")
            start = time.perf_counter()
            driver.get("file://" + page)  # returns once the page has loaded and its script has run
            driver.execute_script("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
            return time.perf_counter() - start
        finally:
            driver.quit()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--files", type=int, default=10000)
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--work")
    ap.add_argument("--browser", action="store_true")
    args = ap.parse_args()
    tool = os.path.abspath(os.path.join(args.build, "wavreport"))
    with tempfile.TemporaryDirectory() as tmp:
        work = args.work or tmp
        paths = make_files(os.path.join(work, "files"), args.files)
        listing = os.path.join(work, "list.txt")
        with open(listing, "w") as f:
            f.write("".join(p + "\n" for p in paths))
        lines, page = os.path.join(tmp, "out.jsonl"), os.path.join(tmp, "page.html")
        base = [tool, "-q", "--no-progress", "-j", str(args.jobs), "--files-from", listing, "--jsonl", "-o", lines]
        alone = best_of(base, args.runs)
        beside = best_of(base + ["--html", page], args.runs)
        size = os.path.getsize(page)
        print("processor: %s" % processor())
        print("files: %d (stereo, 1 s at 8 kHz, 16-bit), -j %d, best of %d" % (args.files, args.jobs, args.runs))
        print("--jsonl alone:          %.3f s" % alone)
        print("--jsonl with --html:    %.3f s (%+.1f %%)" % (beside, 100 * (beside - alone) / alone))
        print("page: %.1f MiB, %.2f KiB a file, %.2f KiB a channel" %
              (size / 2**20, size / 1024 / args.files, size / 1024 / args.files / 2))
        if args.browser:
            seconds = first_screen_seconds(page)
            print("first screen in headless Chromium: %s" %
                  ("%.2f s" % seconds if seconds is not None else "not measured (no Chromium or Selenium)"))


if __name__ == "__main__":
    main()
