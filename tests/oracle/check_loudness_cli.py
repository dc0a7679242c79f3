"""`wavreport --json --loudness` and its checks, from outside: the loudness
object's members and values on generated files, null and a warning for data
it does not measure, channel positions from the EXTENSIBLE mask, the check
lines and exit statuses, and the usage errors. A build without libebur128
must refuse --loudness and the loudness checks as usage errors naming it.

usage: check_loudness_cli.py with-loudness|without-loudness [EMULATOR...] WAVREPORT"""

import json
import math
import os
import struct
import subprocess
import sys
import tempfile

KEYS = ["integratedLufs", "rangeLu", "momentaryMaxLufs", "shortTermMaxLufs", "truePeakDbtp", "oversampling",
        "channels"]
CHANNEL_KEYS = ["channel", "position", "weight", "samplePeakDbfs", "truePeakDbtp"]
GUID_TAIL = b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"


def wav(frames, channels, rate=48000, bits=16, code=1, mask=None):
    """A RIFF/WAVE file of frames (lists of floats, one per channel); mask makes it EXTENSIBLE."""
    width = bits // 8
    full = 1 << (bits - 1)
    data = bytearray()
    for frame in frames:
        for x in frame:
            v = max(-full, min(full - 1, round(x * full)))
            data += (v & ((1 << bits) - 1)).to_bytes(width, "little")
    block = channels * width
    fmt = struct.pack("<HHIIHH", 0xFFFE if mask is not None else code, channels, rate, rate * block, block, bits)
    if mask is not None:
        fmt += struct.pack("<HHI", 22, bits, mask) + struct.pack("<H", code) + GUID_TAIL
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def sine(seconds, levels_db, rate=48000, frequency=1000.0):
    gains = [10 ** (db / 20) for db in levels_db]
    return [[g * math.sin(2 * math.pi * frequency * n / rate) for g in gains] for n in range(int(seconds * rate))]


def main():
    with_loudness = sys.argv[1] == "with-loudness"
    command = [os.path.abspath(c) if os.path.exists(c) else c for c in sys.argv[2:]]
    failures = []

    def expect(condition, what):
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory() as d:
        files = {
            "tone.wav": wav(sine(10, [-23, -23]), 2),
            "alaw.wav": wav(sine(1, [-23, -23]), 2, bits=8, code=6),
            "many.wav": wav(sine(1, [-23] * 25), 25),
            "silence.wav": wav([[0.0, 0.0]] * 96000, 2),
            "surround.wav": wav(sine(5, [-28, -28, -24, -10, -30, -30]), 6, bits=24, code=1, mask=0x60F),
        }
        for name, data in files.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)

        def run(*args):
            return subprocess.run(command + list(args), cwd=d, capture_output=True, text=True)

        def file_lines(stderr):
            """The lines about files, without the batch's summary ("wavreport: ...")."""
            return "".join(l for l in stderr.splitlines(True) if not l.startswith("wavreport: "))

        if not with_loudness:
            for args in (["--json", "--loudness", "tone.wav"], ["--json", "--check", "loudness=-23", "tone.wav"]):
                r = run(*args)
                expect(r.returncode == 2 and "libebur128" in r.stderr and r.stdout == "",
                       "%s: expected a usage error naming libebur128, got %d: %s" % (args, r.returncode, r.stderr))
        else:
            plain = json.loads(run("--json", "tone.wav").stdout)
            expect("loudness" not in plain[0], "without --loudness there is no loudness member")

            r = run("--json", "--loudness", "-j", "1", *files)
            expect(r.returncode == 0, "exit status %d with --loudness, expected 0" % r.returncode)
            expect(run("--json", "--loudness", "-j", "4", *files).stdout == r.stdout,
                   "-j 4 gives the document of -j 1, byte for byte")
            doc = {o["path"]: o for o in json.loads(r.stdout)}
            tone = doc["tone.wav"]["loudness"]
            expect(list(tone) == KEYS, "loudness members %s" % list(tone))
            expect(abs(tone["integratedLufs"] + 23) <= 0.1, "tone: integrated %s" % tone["integratedLufs"])
            expect(abs(tone["momentaryMaxLufs"] + 23) <= 0.1 and abs(tone["shortTermMaxLufs"] + 23) <= 0.1,
                   "tone: largest momentary and short-term %s %s" % (tone["momentaryMaxLufs"], tone["shortTermMaxLufs"]))
            expect(0 <= tone["rangeLu"] < 0.1, "tone: range %s" % tone["rangeLu"])
            expect(tone["oversampling"] == 4, "tone: oversampling %s" % tone["oversampling"])
            for c in tone["channels"]:
                expect(list(c) == CHANNEL_KEYS, "channel members %s" % list(c))
                expect(abs(c["samplePeakDbfs"] + 23) < 0.01 and c["samplePeakDbfs"] <= c["truePeakDbtp"] < -22.9,
                       "tone: channel peaks %s" % c)
            expect([(c["position"], c["weight"]) for c in tone["channels"]] == [("L", 1.0), ("R", 1.0)],
                   "tone: positions %s" % tone["channels"])
            expect(tone["truePeakDbtp"] == max(c["truePeakDbtp"] for c in tone["channels"]), "tone: largest true peak")

            surround = doc["surround.wav"]["loudness"]
            expect([(c["position"], c["weight"]) for c in surround["channels"]] ==
                   [("L", 1.0), ("R", 1.0), ("C", 1.0), ("LFE", 0.0), ("Ls", 1.41), ("Rs", 1.41)],
                   "surround: positions from the mask %s" % surround["channels"])
            # Tech 3341 case 6 with a loud LFE that does not count.
            expect(abs(surround["integratedLufs"] + 23) <= 0.1, "surround: integrated %s" % surround["integratedLufs"])

            silence = doc["silence.wav"]["loudness"]
            expect(all(silence[k] is None for k in KEYS[:5]), "silence: %s" % silence)
            expect(all(c["samplePeakDbfs"] is None and c["truePeakDbtp"] is None for c in silence["channels"]),
                   "silence: channel peaks %s" % silence["channels"])

            for name, why in (("alaw.wav", "loudness is not measured for A-Law data"),
                              ("many.wav", "loudness is measured for 1 to 24 channels, not 25")):
                expect(doc[name]["loudness"] is None, "%s: loudness %s" % (name, doc[name]["loudness"]))
                warning = {"code": "loudness-unmeasured", "message": why}
                expect(warning in doc[name].get("warnings", []), "%s: warnings %s" % (name, doc[name].get("warnings")))
                line = "%s: warning: loudness-unmeasured: %s\n" % (name, why)
                expect(line in r.stderr, "%s: no line %r in %r" % (name, line, r.stderr))

            # Checks: a pass, failures (exit 3, one line each), and a failed file winning with 1.
            passed = run("--json", "--check", "loudness=-23", "--check", "true-peak=-1", "tone.wav")
            expect(passed.returncode == 0 and file_lines(passed.stderr) == "", "passing checks: %d %r" % (passed.returncode, passed.stderr))
            expect(json.loads(passed.stdout)[0]["failedChecks"] == [], "passing checks: failedChecks")
            expect("loudness" in json.loads(passed.stdout)[0], "a loudness check measures the loudness")
            failed = run("--json", "--check", "loudness=-18:1", "--check", "true-peak=-30", "tone.wav", "alaw.wav")
            expect(failed.returncode == 3, "failing checks: exit status %d" % failed.returncode)
            for line in ("tone.wav: check failed: loudness (-22.99 LUFS)\n", "tone.wav: check failed: true-peak (-22.99 dBTP)\n",
                         "alaw.wav: check failed: loudness (not measured)\n"):
                expect(line in failed.stderr, "failing checks: no line %r in %r" % (line, failed.stderr))
            objects = json.loads(failed.stdout)
            expect(objects[0]["failedChecks"] == ["loudness", "true-peak"], "failedChecks %s" % objects[0]["failedChecks"])
            missing = run("--json", "--check", "loudness=-18", "tone.wav", "missing.wav")
            expect(missing.returncode == 1, "a file that failed wins over a failed check: %d" % missing.returncode)

            # A text report with a loudness check: the report written, the check told.
            text = run("--check", "loudness=-18:1", "--loudness", "tone.wav", "out.txt")
            expect(text.returncode == 3 and "tone.wav: check failed: loudness (-22.99 LUFS)\n" in text.stderr,
                   "a text report's loudness check: %d %r" % (text.returncode, text.stderr))
            expect(os.path.exists(os.path.join(d, "out.txt")), "a text report's loudness check writes the report")

            for args, message in ((["--loudness", "tone.wav", "out.txt"], "--loudness goes with --json"),
                                  (["--loudness", "--check", "clipping", "tone.wav", "out.txt"], "--loudness goes with --json"),
                                  (["--json", "--check", "loudness=loud", "tone.wav"], "check 'loudness=loud'"),
                                  (["--json", "--check", "loudness=-23:-1", "tone.wav"], "check 'loudness=-23:-1'"),
                                  (["--json", "--check", "true-peak", "tone.wav"], "check 'true-peak'"),
                                  (["--json", "--check", "clip=1", "tone.wav"], "unknown check 'clip'")):
                u = run(*args)
                expect(u.returncode == 2 and message in u.stderr, "%s: %d %r" % (args, u.returncode, u.stderr))

    for f in failures:
        print("FAILED:", f)
    print("%s, %d failed" % ("with loudness" if with_loudness else "without loudness", len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
