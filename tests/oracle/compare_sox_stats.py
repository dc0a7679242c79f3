#!/usr/bin/env python3
"""The quality figures of recordings that sox makes, against `sox FILE -n stats`:
DC offset, peak level and bit depth, each channel. Exits 77 (skipped) when sox
is missing.

    compare_sox_stats.py [EMULATOR...] WAVREPORT

sox prints the DC offset to 6 decimals and levels to 2, so the figures are
compared at those precisions. Its "Bit-depth A/B" is our bitsUsed/(container
bits - zeroLowBits): B counts the bits above the low ones that are zero in
every sample, A takes off the high bits that the extremes leave unused."""

import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

# name, sox commands (FILE is the file made), channels
RECORDINGS = [
    ("sine with DC", [["sox", "-n", "-r", "44100", "-b", "16", "FILE", "synth", "0.5", "sine", "440", "vol", "0.5",
                       "dcshift", "0.05"]], 1),
    ("stereo at -10 dB", [["sox", "-n", "-r", "48000", "-b", "16", "-c", "2", "FILE", "synth", "0.5", "sine", "300",
                           "sine", "500", "vol", "0.3"]], 2),
    ("16 bits padded into 24", [["sox", "-n", "-r", "44100", "-b", "16", "FILE.16.wav", "synth", "0.3", "pinknoise",
                                 "vol", "0.4"],
                                ["sox", "FILE.16.wav", "-b", "24", "FILE"]], 1),
    ("8-bit square", [["sox", "-n", "-r", "8000", "-b", "8", "FILE", "synth", "0.5", "square", "100", "vol", "0.9"]], 1),
    ("32-bit, negative DC", [["sox", "-n", "-r", "44100", "-b", "32", "-e", "signed-integer", "FILE", "synth", "0.2",
                              "sine", "1000", "vol", "0.2", "dcshift", "-0.01"]], 1),
]


def sox_stats(path, channels):
    """Per channel: DC offset, peak level in dB, (bits used, bits above the zero low ones)."""
    out = subprocess.run(["sox", path, "-n", "stats"], capture_output=True, text=True).stderr
    rows = {}
    for line in out.splitlines():
        for key in ("DC offset", "Pk lev dB", "Bit-depth"):
            if line.startswith(key):
                values = line[len(key):].split()
                rows[key] = values[1:] if channels > 1 else values  # the first column is overall
    return [(float(rows["DC offset"][c]), float(rows["Pk lev dB"][c]),
             tuple(int(v) for v in rows["Bit-depth"][c].split("/"))) for c in range(channels)]


def main():
    if not shutil.which("sox"):
        print("SKIPPED: sox is not installed")
        return 77
    command = sys.argv[1:]
    failures = 0
    with tempfile.TemporaryDirectory() as d:
        for name, steps, channels in RECORDINGS:
            path = os.path.join(d, name.replace(" ", "_") + ".wav")
            for step in steps:
                subprocess.run([a.replace("FILE", path) for a in step], check=True, capture_output=True)
            doc = json.loads(subprocess.run(command + ["--json", path], capture_output=True, text=True).stdout)
            ours = doc[0]["qc"]
            container = doc[0]["bitsPerSample"]
            for c, (dc, peak_db, bits) in enumerate(sox_stats(path, channels)):
                q = ours["channels"][c]
                mine = (round(q["dcOffset"], 6), round(q["peakDbfs"], 2), (q["bitsUsed"], container - q["zeroLowBits"]))
                # sox rounds to the printed digits; a half-way case may round the other way.
                same = (abs(mine[0] - dc) <= 1.5e-6 and abs(mine[1] - peak_db) <= 0.015 and mine[2] == bits)
                print("%-24s ch%d  sox dc %.6f pk %.2f bits %s   ours dc %.6f pk %.2f bits %s  %s" % (
                    name, c + 1, dc, peak_db, "%d/%d" % bits, mine[0], mine[1], "%d/%d" % mine[2],
                    "ok" if same else "DIFFERENT"))
                failures += not same
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
