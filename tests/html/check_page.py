"""The page form, rendered: `wavreport --html` (beside --json, in one read)
over a collection made here, opened from a file:// URL in headless Chromium
driven by Selenium (a temporary profile, no network), and checked in the
rendered page against the JSON of the same run: the summary, the table's
rows, its sorting and filters, each channel's waveform band against the
envelope, the marks of a clipped run and of a silent head, the short-term
loudness, the histograms' counts and the files a bar links to, and hostile
names and tags shown as text. A screenshot of the page is kept.

usage: check_page.py [--screenshot FILE] [--loudness] [EMULATOR...] WAVREPORT

Exits 77 (skipped) where Chromium, its driver or Selenium is missing."""

import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HOSTILE_NAME = "<img src=x onerror=alert(1)>.wav"
HOSTILE_TITLE = "</script><script>window.pwned = 1</script><b>bold</b> & more\u2028line"
RATE = 8000


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(77)


def wav(channels, bits=16, info_title=None, float_data=False):
    """A RIFF/WAVE file of channels (lists of floats of full scale 1)."""
    width = bits // 8
    frames = len(channels[0])
    data = bytearray()
    for i in range(frames):
        for ch in channels:
            x = ch[i]
            if float_data:
                data += struct.pack("<f", x)
            else:
                full = 1 << (bits - 1)
                v = max(-full, min(full - 1, round(x * full)))
                data += (v & ((1 << bits) - 1)).to_bytes(width, "little")
    block = len(channels) * width
    fmt = struct.pack("<HHIIHH", 3 if float_data else 1, len(channels), RATE, RATE * block, block, bits)
    chunks = b"fmt " + struct.pack("<I", len(fmt)) + fmt
    if info_title is not None:
        text = info_title.encode("utf-8") + b"\0"
        if len(text) % 2:
            text += b"\0"
        info = b"INFO" + b"INAM" + struct.pack("<I", len(text)) + text
        chunks += b"LIST" + struct.pack("<I", len(info)) + info
    chunks += b"data" + struct.pack("<I", len(data)) + data
    body = b"WAVE" + chunks
    return b"RIFF" + struct.pack("<I", len(body)) + body


def sine(seconds, level, frequency=440.0, start=0):
    return [level * math.sin(2 * math.pi * frequency * (i + start) / RATE) for i in range(int(seconds * RATE))]


def make_collection(folder):
    """The files, and what the page must show of them."""
    tone = sine(4.0, 0.5)
    for i in range(8000):  # a silent head of 1 s
        tone[i] = 0.0
    for i in range(16000, 16020):  # a clipped run of 20 samples at 2 s
        tone[i] = 1.0
    files = {
        "tone.wav": wav([tone, [x / 2 for x in tone]]),
        HOSTILE_NAME: wav([sine(0.5, 0.25)], info_title=HOSTILE_TITLE),
        "quiet.wav": wav([sine(2.0, 0.03)]),
        "long.wav": wav([sine(3.0, 0.7), sine(3.0, 0.6, 220.0)], bits=24),
        "float.wav": wav([sine(1.5, 0.9, 330.0)], bits=32, float_data=True),
        "broken.wav": b"this is not a recording",
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return sorted(os.path.join(folder, name) for name in files)


def python_with_selenium():
    """Another python3 on the PATH that has Selenium (Debian's, where the
    first on the PATH is one of its own), or None."""
    here = os.path.realpath(sys.executable)
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        candidate = os.path.join(folder, "python3")
        if not os.access(candidate, os.X_OK) or os.path.realpath(candidate) == here:
            continue
        if subprocess.run([candidate, "-c", "import selenium"], capture_output=True).returncode == 0:
            return candidate
    return None


def ensure_browser():
    """Skips unless Selenium, Chromium and its driver are here; runs this
    script again under a python3 that has Selenium where this one has not."""
    try:
        import selenium  # noqa: F401
    except ImportError:
        other = None if os.environ.get("TWR_PAGE_REEXEC") else python_with_selenium()
        if not other:
            skip("python3-selenium is not installed")
        os.environ["TWR_PAGE_REEXEC"] = "1"
        os.execv(other, [other] + sys.argv)
    if not (shutil.which("chromium") or shutil.which("chromium-browser")) or not shutil.which("chromedriver"):
        skip("chromium or chromium-driver is not installed")


def start_browser(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    binary = shutil.which("chromium") or shutil.which("chromium-browser")
    driver_path = shutil.which("chromedriver")
    options = webdriver.ChromeOptions()
    options.binary_location = binary
    for arg in ["--headless=new", "--user-data-dir=" + profile, "--window-size=1400,1100", "--disable-gpu",
                "--no-first-run", "--no-default-browser-check", "--disable-extensions", "--disable-sync",
                "--disable-background-networking", "--disable-component-update", "--disable-dev-shm-usage",
                "--proxy-server=127.0.0.1:9", "--proxy-bypass-list=<-loopback>"]:
        options.add_argument(arg)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(driver_path), options=options)


class Checker:
    def __init__(self):
        self.failures = 0

    def check(self, ok, what):
        if not ok:
            self.failures += 1
            print("FAILED: " + what)
        return ok


def quantised(x, scale, low, high):
    """As the page writer rounds: half away from zero, then clamped."""
    v = math.floor(abs(x) * scale + 0.5) * (1 if x >= 0 else -1)
    return max(low, min(high, v))


def band_points(d):
    """The (x, y) points of a path of M/L commands and a closing Z."""
    points = []
    for part in d.replace("M", " ").replace("L", " ").replace("Z", " ").split():
        x, y = part.split(",")
        points.append((float(x), float(y)))
    return points


def main(argv):
    screenshot = None
    loudness = False
    while argv and argv[0].startswith("--"):
        if argv[0] == "--screenshot":
            screenshot = argv[1]
            argv = argv[2:]
        elif argv[0] == "--loudness":
            loudness = True
            argv = argv[1:]
        else:
            break
    # The tool and the screenshot named from here; the inputs, relative to
    # the run's folder, as the page then shows them.
    command = [os.path.abspath(a) if os.path.exists(a) else a for a in argv]
    if screenshot:
        screenshot = os.path.abspath(screenshot)
    if not command:
        print(__doc__)
        return 2
    ensure_browser()
    with tempfile.TemporaryDirectory() as tmp:
        folder = os.path.join(tmp, "collection")
        os.mkdir(folder)
        inputs = [os.path.relpath(p, tmp) for p in make_collection(folder)]
        page_path = os.path.join(tmp, "page.html")
        json_path = os.path.join(tmp, "run.json")
        extra = ["--loudness", "--check", "loudness=-23:30"] if loudness else []
        # The envelope in the JSON too (--html alone measures one of 512 points for the page only).
        run = subprocess.run(command + ["--json", "-o", json_path, "--envelope", "512", "--html", page_path, "--check", "clipping",
                                        "--check", "silence=0.1", "-q"] + extra + inputs,
                             capture_output=True, text=True, cwd=tmp)
        c = Checker()
        c.check(run.returncode == 1, "exit status 1 for a run with a failed file, not %d: %s" % (run.returncode, run.stderr))
        if not c.check(os.path.exists(page_path) and os.path.exists(json_path), "the page and the JSON are written"):
            return 1
        with open(json_path, encoding="utf-8") as f:
            records = {r["path"]: r for r in json.load(f)}
        with open(page_path, encoding="utf-8") as f:
            source = f.read()
        # Neither the hostile name nor the title stands in the page as markup.
        c.check("<img" not in source and "window.pwned" in source and "</script><script>window.pwned" not in source
                and "\u2028" not in source,
                "hostile text is escaped in the page's source")
        c.check("http://" not in source.replace("http://www.w3.org/2000/svg", "") and "https://" not in source,
                "the page names no address to fetch")

        profile = os.path.join(tmp, "profile")
        os.mkdir(profile)
        driver = start_browser(profile)
        try:
            from selenium.webdriver.common.by import By
            from selenium.common.exceptions import NoAlertPresentException
            driver.get("file://" + page_path)
            ready = driver.execute_script("return document.body.getAttribute('data-ready')")
            c.check(ready == "true", "the page drew itself")
            try:
                driver.switch_to.alert
                c.check(False, "no alert is raised")
            except NoAlertPresentException:
                pass
            c.check(driver.execute_script("return window.pwned === undefined"), "the INFO title ran no script")
            c.check(len(driver.find_elements(By.CSS_SELECTOR, "img")) == 0, "the hostile name made no image")
            c.check(driver.execute_script("return performance.getEntriesByType('resource').length") == 0,
                    "the page fetched nothing")

            # The summary.
            def text(selector):
                return driver.find_element(By.CSS_SELECTOR, selector).text

            c.check(text("#s-files b") == str(len(inputs)), "summary: files")
            failed = sum(1 for r in records.values() if "error" in r)
            c.check(text("#s-failed b") == str(failed), "summary: failed files")
            hours = sum(r.get("measuredDuration", 0) for r in records.values() if "error" not in r) / 3600
            c.check(text("#s-hours b") == "%.3f" % hours, "summary: hours")
            for name in ["clipping", "silence"]:
                want = sum(1 for r in records.values() if name in r.get("failedChecks", []))
                got = driver.find_element(By.CSS_SELECTOR, "#s-checks .check[data-name='%s']" % name)
                c.check(got.get_attribute("data-files") == str(want), "summary: files that failed " + name)

            # The table's rows: every input, its path as text.
            def shown_paths():
                return [e.text for e in driver.find_elements(By.CSS_SELECTOR, "tr.row .path-text")]

            c.check(sorted(shown_paths()) == sorted(records), "a row for every file: %s" % shown_paths())
            hostile = [p for p in records if p.endswith(HOSTILE_NAME)][0]
            c.check(hostile in shown_paths(), "the hostile name is shown as text")
            titles = [e.get_attribute("textContent") for e in driver.find_elements(By.CSS_SELECTOR, "tr.row .title")]
            c.check(HOSTILE_TITLE in titles, "the INFO title is shown as text: %s" % titles)

            # Sorting by duration, then the other way; files without one last.
            def durations():
                return [records[p].get("measuredDuration") for p in shown_paths()]

            driver.find_element(By.CSS_SELECTOR, "th[data-key='d']").click()
            got = durations()
            known = [d for d in got if d is not None]
            c.check(known == sorted(known) and got[len(known):] == [None] * (len(got) - len(known)),
                    "sorted by duration: %s" % got)
            driver.find_element(By.CSS_SELECTOR, "th[data-key='d']").click()
            got = durations()
            known = [d for d in got if d is not None]
            c.check(known == sorted(known, reverse=True), "sorted by duration, longest first: %s" % got)
            driver.find_element(By.CSS_SELECTOR, "th[data-key='p']").click()
            c.check(shown_paths() == sorted(records), "sorted by path")

            # The filters.
            box = driver.find_element(By.ID, "filter")
            box.send_keys("QUIET")
            c.check([os.path.basename(p) for p in shown_paths()] == ["quiet.wav"], "filtered by text: %s" % shown_paths())
            box.clear()
            box.send_keys(" ")
            box.send_keys("\b")
            c.check(len(shown_paths()) == len(records), "the filter cleared")
            driver.find_element(By.ID, "failed-only").click()
            want = sorted(p for p, r in records.items() if "error" in r or r.get("failedChecks"))
            c.check(sorted(shown_paths()) == want, "failed only: %s, not %s" % (shown_paths(), want))
            driver.find_element(By.ID, "failed-only").click()

            # The waveforms of the file with the clipped run and the silent head.
            tone = [p for p in records if p.endswith("tone.wav")][0]
            record = records[tone]
            for row in driver.find_elements(By.CSS_SELECTOR, "tr.row"):
                if row.find_element(By.CSS_SELECTOR, ".path-text").text == tone:
                    row.click()
                    break
            c.check(text("#detail-path") == tone, "the selected file is shown")
            if loudness:
                c.check(record["envelope"].get("shortTermLufs") and len(record["envelope"]["shortTermLufs"]) == 512,
                        "the envelope has the short-term loudness at its points")
            waves = driver.find_elements(By.CSS_SELECTOR, "#detail svg.wave")
            envelope = record["envelope"]
            c.check(len(waves) == record["channels"] == len(envelope["channels"]), "a waveform per channel")
            for channel, wave in zip(envelope["channels"], waves):
                band = wave.find_element(By.CSS_SELECTOR, "path.band").get_attribute("d")
                points = band_points(band)
                columns = len(channel["max"])
                top, bottom = points[:columns], points[columns:][::-1]
                want_top = [127 - quantised(v, 127, -127, 127) for v in channel["max"]]
                want_bottom = [127 - quantised(v, 127, -127, 127) for v in channel["min"]]
                c.check([y for _, y in top] == want_top and [y for _, y in bottom] == want_bottom,
                        "the drawn band is the envelope's")
                c.check([x for x, _ in top] == [k + 0.5 for k in range(columns)], "a point for every column")
            clip = waves[0].find_elements(By.CSS_SELECTOR, "rect.clip")
            c.check(len(clip) == 1 and clip[0].get_attribute("data-start") == "16000"
                    and clip[0].get_attribute("data-length") == "20", "the clipped run is marked at frame 16000")
            c.check(envelope["channels"][0]["clippedRuns"] == [[16000, 20]], "the envelope places the clipped run")
            if clip:
                x = float(clip[0].get_attribute("x"))
                c.check(abs(x - 16000 / envelope["frames"] * len(envelope["channels"][0]["max"])) < 1e-6,
                        "the clip mark stands where the run is")
            head = waves[0].find_elements(By.CSS_SELECTOR, "rect.silence.head")
            c.check(len(head) == 1 and abs(float(head[0].get_attribute("width")) - 512 / 4) < 0.2,
                    "the silent head is marked over its first quarter of the file")
            c.check(len(waves[0].find_elements(By.CSS_SELECTOR, "rect.silence.tail")) == 0, "no silent tail")
            if loudness:
                curve = driver.find_elements(By.CSS_SELECTOR, "#detail svg.loudness path.curve")
                c.check(len(curve) == 1 and curve[0].get_attribute("d").startswith("M"),
                        "the short-term loudness is drawn")
            c.check(len(driver.find_elements(By.CSS_SELECTOR, "tr.row svg.mini")) == len(records) - failed,
                    "a mini waveform in every analysed row in view")

            # The histograms: every file with the figure counted once, in its bin.
            metrics = {"d": lambda r: r.get("measuredDuration"),
                       "pk": lambda r: max((ch["peakDbfs"] for ch in r["qc"]["channels"] if ch["peakDbfs"] is not None),
                                           default=None) if "qc" in r else None}
            if loudness:
                metrics["lu"] = lambda r: (r.get("loudness") or {}).get("integratedLufs")
                metrics["tp"] = lambda r: (r.get("loudness") or {}).get("truePeakDbtp")
            for key, value in metrics.items():
                values = [value(r) for r in records.values()]
                values = [v for v in values if v is not None]
                bins = driver.find_elements(By.CSS_SELECTOR, "#h-%s a.bin" % key)
                counts = [int(b.get_attribute("data-count")) for b in bins]
                c.check(sum(counts) == len(values), "histogram %s counts every file: %s" % (key, counts))
                for i, b in enumerate(bins):
                    lo, hi = float(b.get_attribute("data-lo")), float(b.get_attribute("data-hi"))
                    last = i == len(bins) - 1
                    inside = [v for v in values if lo - 1e-2 <= v and (v < hi - 1e-2 or last)]
                    if len(bins) > 1:
                        c.check(counts[i] == len(inside), "histogram %s bin %d: %d, not %d" % (key, i, counts[i], len(inside)))
            # A bar links to the files it counts.
            bars = [b for b in driver.find_elements(By.CSS_SELECTOR, "#h-d a.bin") if b.get_attribute("data-count") != "0"]
            bar = bars[-1]
            driver.execute_script("arguments[0].dispatchEvent(new MouseEvent('click', {bubbles: true}))", bar)
            c.check(len(shown_paths()) == int(bar.get_attribute("data-count")), "a bar shows the files it counts")
            c.check([os.path.basename(p) for p in shown_paths()] == ["tone.wav"], "the longest file's bar: %s" % shown_paths())
            driver.find_element(By.ID, "clear-bin").click()
            c.check(len(shown_paths()) == len(records), "all files again")

            # The picture: the file with the clipped run selected.
            for row in driver.find_elements(By.CSS_SELECTOR, "tr.row"):
                if row.find_element(By.CSS_SELECTOR, ".path-text").text == tone:
                    row.click()
            driver.execute_script("window.scrollTo(0, 0)")
            if screenshot:
                # The window as tall as the page, which grows with it (the table takes a share of it).
                for _ in range(3):
                    height = driver.execute_script("return document.documentElement.scrollHeight")
                    driver.set_window_size(1400, min(height + 140, 2000))
                driver.save_screenshot(screenshot)
                c.check(os.path.getsize(screenshot) > 10000, "the screenshot is kept")
        finally:
            driver.quit()
        if c.failures:
            print("%d checks failed" % c.failures)
            return 1
        print("the page renders as its data says")
        return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
