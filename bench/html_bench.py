#!/usr/bin/env python3
"""The page form's cost: 10^4 small generated recordings (stereo 16-bit,
a second at 8 kHz, a tone of a level of its own each; --seconds and --rate
for others) measured as JSON Lines alone and as JSON Lines with the page
beside it (`--jsonl -o FILE --html PAGE`, one read), the two run in turn for
a few rounds; prints the wall and processor seconds of both (minimum and
median of the rounds), what the page adds, the page's size (and per file,
per channel), the processor and the load average. With --browser, also the
seconds headless Chromium takes to open the page and draw its first screen
(Selenium; skipped without it).

    python3 bench/html_bench.py [--build DIR] [--files 10000] [--seconds 1]
                                [--rate 8000] [--jobs N] [--runs 3]
                                [--work DIR] [--browser]

Figures only: the script fails only when a run fails."""

import argparse
import math
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

from run_bench import processor


def small_wav(index, rate=8000, seconds=1.0):
    level = 0.05 + 0.9 * ((index * 7919) % 1000) / 1000
    frames = int(rate * seconds)
    # The tone repeats every rate / gcd(rate, 440) frames: one period is
    # computed and repeated (a minute at 48 kHz would take long sample by sample).
    period = min(frames, rate // math.gcd(rate, 440))
    one = bytearray()
    for i in range(period):
        v = int(level * 32767 * math.sin(2 * math.pi * 440 * i / rate))
        one += struct.pack("<hh", v, v // 2)
    data = bytes(one) * (frames // period) + bytes(one[: 4 * (frames % period)])
    fmt = struct.pack("<HHIIHH", 1, 2, rate, rate * 4, 4, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def make_files(folder, count, rate, seconds):
    os.makedirs(folder, exist_ok=True)
    paths = [os.path.join(folder, "%05d.wav" % i) for i in range(count)]
    if all(os.path.exists(p) for p in paths):
        return paths
    # A handful of distinct files, copied: generating 10^4 in Python is slow.
    templates = [small_wav(i, rate, seconds) for i in range(64 if seconds * rate <= 10**5 else 4)]
    for i, p in enumerate(paths):
        with open(p, "wb") as f:
            f.write(templates[i % len(templates)])
    return paths


def run_once(command):
    """Wall and processor seconds (user and system) of one run."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) not in (0, 3):
        sys.exit("run failed: %s\n%s" % (" ".join(command), process.stderr.read()[-2000:]))
    return wall, usage.ru_utime + usage.ru_stime


def interleaved(commands, rounds):
    """[(walls, cpus)] of each command, every command run once a round, in turn."""
    times = [([], []) for _ in commands]
    for _ in range(rounds):
        for (walls, cpus), command in zip(times, commands):
            wall, cpu = run_once(command)
            walls.append(wall)
            cpus.append(cpu)
    return times


def figure(values):
    return "%.3f min, %.3f median" % (min(values), statistics.median(values))


def added(a, b):
    """What b adds to a, in per cent: of the minimums and of the medians."""
    return "%+.1f %% (min), %+.1f %% (median)" % (100 * (min(b) / min(a) - 1),
                                                  100 * (statistics.median(b) / statistics.median(a) - 1))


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
    ap.add_argument("--seconds", type=float, default=1.0, help="of each file")
    ap.add_argument("--rate", type=int, default=8000, help="frames a second")
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--work")
    ap.add_argument("--browser", action="store_true")
    args = ap.parse_args()
    tool = os.path.abspath(os.path.join(args.build, "wavreport"))
    with tempfile.TemporaryDirectory() as tmp:
        work = args.work or tmp
        shape = "files" if (args.rate, args.seconds) == (8000, 1.0) else "files-%d-%g" % (args.rate, args.seconds)
        paths = make_files(os.path.join(work, shape), args.files, args.rate, args.seconds)
        listing = os.path.join(work, "list-%s-%d.txt" % (shape, args.files))
        with open(listing, "w") as f:
            f.write("".join(p + "\n" for p in paths))
        lines, page = os.path.join(tmp, "out.jsonl"), os.path.join(tmp, "page.html")
        base = [tool, "-q", "--no-progress", "-j", str(args.jobs), "--files-from", listing, "--jsonl", "-o", lines]
        (alone, alone_cpu), (beside, beside_cpu) = interleaved([base, base + ["--html", page]], args.runs)
        size = os.path.getsize(page)
        print("processor: %s" % processor())
        print("load average: %s" % " ".join("%.2f" % x for x in os.getloadavg()))
        print("files: %d (stereo, %g s at %d Hz, 16-bit), -j %d, %d rounds" %
              (args.files, args.seconds, args.rate, args.jobs, args.runs))
        print("--jsonl alone:          %s s (processor %s s)" % (figure(alone), figure(alone_cpu)))
        print("--jsonl with --html:    %s s (processor %s s)" % (figure(beside), figure(beside_cpu)))
        print("the page adds:          %s" % added(alone, beside))
        print("page: %.1f MiB, %.2f KiB a file, %.2f KiB a channel" %
              (size / 2**20, size / 1024 / args.files, size / 1024 / args.files / 2))
        if args.browser:
            seconds = first_screen_seconds(page)
            print("first screen in headless Chromium: %s" %
                  ("%.2f s" % seconds if seconds is not None else "not measured (no Chromium or Selenium)"))


if __name__ == "__main__":
    main()
