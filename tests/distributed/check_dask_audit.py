#!/usr/bin/env python3
"""examples/dask_audit.py on a local Dask cluster of two worker processes
(loopback only) over 500 generated recordings and a few bad inputs, the
workers calling wavreports.scan in process: its JSON Lines are byte for byte
those of one `wavreport --jsonl` run, in list order, and Dask reads them back
with read_text(...).map(json.loads). The example is run with no wavreport
on PATH.

usage: check_dask_audit.py SOURCE-DIR [EMULATOR...] WAVREPORT
The package wavreports is taken from PYTHONPATH (CTest gives this build's).
Exit 77 (skipped, saying why) when no Python here has dask.distributed and
the package."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

SKIP = 77


def interpreter_with_dask():
    """This Python, or the system's (for which Debian's python3-dask is built)."""
    candidates = [sys.executable, shutil.which("python3"), "/usr/bin/python3"]
    for python in dict.fromkeys(c for c in candidates if c and os.path.exists(c)):
        probe = subprocess.run([python, "-c", "import dask.bag, dask.distributed, wavreports"], capture_output=True)
        if probe.returncode == 0:
            return python
    return None


def write_take(path, index):
    bits, channels = [(8, 1), (16, 2), (24, 2), (32, 1), (16, 1)][index % 5]
    frames = 300 + 7 * index
    data = bytearray()
    for f in range(frames):
        for c in range(channels):
            v = ((f * 31 + c * 17 + index) % 201 - 100) / 100.0
            s = int(v * ((1 << (bits - 1)) - 1))
            if bits == 8:
                data.append(s + 128)
            else:
                data += struct.pack("<i", s)[: bits // 8]
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(bits // 8)
        w.setframerate(8000 + 1000 * (index % 3))
        w.writeframes(bytes(data))


def main():
    source, command = sys.argv[1], sys.argv[2:]
    python = interpreter_with_dask()
    if not python:
        print("SKIPPED: dask_audit: no Python here has dask.distributed and wavreports "
              "(install python3-dask and python3-distributed; build the module)")
        return SKIP
    work = tempfile.mkdtemp(prefix="twr-dask-")
    try:
        paths = []
        for i in range(500):
            folder = os.path.join(work, "in", "d%d" % (i % 7))
            os.makedirs(folder, exist_ok=True)
            name = "take %03d.wav" % i if i % 50 else "take\n%03d é.wav" % i
            paths.append(os.path.join(folder, name))
            write_take(paths[-1], i)
        with open(os.path.join(work, "in", "notes.wav"), "w") as f:
            f.write("not a recording\n")
        paths += [os.path.join(work, "in", "notes.wav"), os.path.join(work, "in", "gone.wav")]
        listing = os.path.join(work, "paths.list")
        with open(listing, "wb") as f:
            f.write(b"".join(os.fsencode(p) + b"\0" for p in paths))

        single = subprocess.run(command + ["--jsonl", "-0", "--files-from", listing], capture_output=True)
        if single.returncode != 1:  # two inputs fail
            print("FAILED: the single run exited %d: %s" % (single.returncode, single.stderr[-300:]))
            return 1
        expected = single.stdout.decode("utf-8").splitlines(keepends=True)

        out = os.path.join(work, "audit.jsonl")
        shard_bytes = 4096  # several shards of this list
        # No wavreport on the workers' PATH: the example needs none.
        environment = dict(os.environ)
        environment["PATH"] = os.pathsep.join(p for p in environment.get("PATH", "").split(os.pathsep)
                                              if p and not os.path.exists(os.path.join(p, "wavreport")))
        run = subprocess.run([python, os.path.join(source, "examples", "dask_audit.py"), "--workers", "2",
                              "--shard-bytes", str(shard_bytes), "-0", listing, out],
                             capture_output=True, text=True, timeout=600, env=environment)
        if run.returncode != 0:
            print("FAILED: dask_audit.py exited %d:\n%s" % (run.returncode, run.stderr[-2000:]))
            return 1
        with open(out, encoding="utf-8") as f:
            got = f.readlines()

        failures = 0

        def check(what, ok):
            nonlocal failures
            print(("ok: " if ok else "FAILED: ") + what)
            failures += 0 if ok else 1

        check("%d shards of the list" % (os.path.getsize(listing) // shard_bytes + 1),
              os.path.getsize(listing) > 2 * shard_bytes)
        check("one line per input (%d)" % len(paths), len(got) == len(paths))
        check("in list order, byte for byte the lines of one run", got == expected)
        if got != expected:
            for g, e in zip(got, expected):
                if g != e:
                    print("  got      %r\n  expected %r" % (g[:400], e[:400]))
                    break
        reader = ("import dask.bag, json, sys\n"
                  "rows = dask.bag.read_text(sys.argv[1]).map(json.loads).compute(scheduler='sync')\n"
                  "print(len(rows), sum('error' in r for r in rows))\n")
        back = subprocess.run([python, "-c", reader, out], capture_output=True, text=True)
        check("read back by dask.bag.read_text(...).map(json.loads): %s" % back.stdout.strip(),
              back.stdout.split() == [str(len(paths)), "2"])
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
