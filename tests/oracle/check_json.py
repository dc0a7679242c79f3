"""Checks `wavreport --json -o -` with an independent parser (Python's json):
the document is always an array in argument order, paths with control
characters and invalid UTF-8 come through escaped, failed files carry an
error member, and every figure printed with the text report's format gives
the text report's own line.

usage: check_json.py [EMULATOR...] WAVREPORT"""

import json
import os
import random
import struct
import subprocess
import sys
import tempfile


def wav(channels, bits, frames, rng):
    width = bits // 8
    data = bytearray()
    for _ in range(frames * channels):
        if bits == 8:
            data.append(rng.randrange(256))
        else:
            v = rng.randrange(-(1 << (bits - 1)), 1 << (bits - 1))
            data += (v & ((1 << bits) - 1)).to_bytes(width, "little")
    block = channels * width
    fmt = struct.pack("<HHIIHH", 1, channels, 48000, 48000 * block, block, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(data)) + bytes(data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def main():
    command = [os.path.abspath(c) if os.path.exists(c) else c for c in sys.argv[1:]]
    rng = random.Random(42)
    failures = []
    with tempfile.TemporaryDirectory() as d:
        names = [b"plain.wav", b"tab\tand\nnewline \"quoted\" \\.wav", b"bad\xff\xfe utf8.wav",
                 "caf\u00e9 \u97f3.wav".encode(), b"missing.wav", b"junk.wav"]
        contents = {0: wav(2, 16, 3000, rng), 1: wav(1, 24, 2000, rng), 2: wav(3, 8, 1000, rng),
                    3: wav(1, 32, 1500, rng), 5: b"RIFF\x04\x00\x00\x00AVI "}
        for i, data in contents.items():
            with open(os.path.join(d.encode(), names[i]), "wb") as f:
                f.write(data)
        run = subprocess.run(command + ["--json", "-o", "-"] + [n for n in names], cwd=d, capture_output=True)
        if run.returncode != 1:
            failures.append("exit status %d, expected 1 (two files fail)" % run.returncode)
        document = json.loads(run.stdout.decode("utf-8"))
        if not isinstance(document, list) or len(document) != len(names):
            sys.exit("FAILED: not an array with one object per input")
        for i, (name, obj) in enumerate(zip(names, document)):
            if obj["path"] != name.decode("utf-8", errors="replace"):
                failures.append("path %r came back as %r" % (name, obj["path"]))
            if i not in contents or i == 5:
                if "error" not in obj:
                    failures.append("%r has no error member" % name)
                continue
            if obj.get("warnings") != []:  # clean PCM files, each of whole frames
                failures.append("%r: warnings %r, expected none" % (name, obj.get("warnings")))
            text_path = os.path.join(d, "report%d.txt" % i)
            subprocess.run(command + [name, text_path.encode()], cwd=d, check=True, capture_output=True)
            report = open(text_path, "rb").read().decode("utf-8", errors="replace").splitlines()
            expected = [
                "  File Size:              %d bytes (%.2f MB)" % (obj["fileSize"], obj["megabytes"]),
                "  Data Chunk Size:        %d bytes" % obj["dataSize"],
                "  Sample Rate:            %d Hz (48 kHz)" % obj["sampleRate"],
                "  Bit Depth:              %d bits" % obj["bitsPerSample"],
                "  Duration:               %.2f seconds" % obj["duration"],
                "  Byte Rate:              %d bytes/sec (%.2f kbps)" % (obj["byteRate"], obj["kbps"]),
                "  Frame Align:            %d bytes (block align)" % obj["blockAlign"],
                "  Total Samples:          %d" % obj["totalSamples"],
                "  Samples per Channel:    %d" % obj["frames"],
                "  Bytes per Sample:       %d (block align / channels)" % obj["bytesPerSample"],
            ]
            for c in obj["channelStats"]:
                expected += ["  Channel %d:" % c["channel"],
                             "    Peak Amplitude:       %.6f (%.2f dBFS)" % (c["peak"], c["peakDbfs"]),
                             "    RMS Amplitude:        %.6f (%.2f dBFS)" % (c["rms"], c["rmsDbfs"]),
                             "    Average Amplitude:    %.6f" % c["meanAbs"],
                             "    Min Sample Value:     %d" % c["min"],
                             "    Max Sample Value:     %d" % c["max"]]
            if len(obj["channelStats"]) != obj["channels"]:
                failures.append("%r: %d channel objects for %d channels" % (name, len(obj["channelStats"]), obj["channels"]))
            for line in expected:
                if line not in report:
                    failures.append("%r: the text report has no line %r" % (name, line))
    for f in failures:
        print("FAILED:", f)
    print("%d passed, %d failed" % (0 if failures else 1, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
