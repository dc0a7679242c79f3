"""Runs wavreport --json on scipy's WAV test files (which Debian's
python3-scipy ships), the big-endian (RIFX) ones among them, and holds every
figure of qc against numpy on the samples scipy.io.wavfile reads; their text
reports against the independent model of the report, byte for byte (the
model refuses RIFX as the report does). Exits 77 (skipped) when numpy or
scipy is missing."""

import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import warnings


# The threshold the runs are given, and the reference uses.
SILENCE_DB = -60


def python_with_scipy():
    """A python3 on PATH other than this one that imports numpy and scipy: the
    Debian packages serve the system's interpreter, not one of a user's own."""
    here = os.path.realpath(sys.executable)
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        candidate = os.path.join(folder, "python3")
        if not os.access(candidate, os.X_OK) or os.path.realpath(candidate) == here:
            continue
        probe = subprocess.run([candidate, "-c", "import numpy, scipy.io.wavfile"], capture_output=True)
        if probe.returncode == 0:
            return candidate
    return None


try:
    import numpy as np
    import scipy.io
    import scipy.io.wavfile
except ImportError:
    if __name__ == "__main__" and not os.environ.get("TWR_SCIPY_PROBED"):
        other = python_with_scipy()
        if other:
            os.environ["TWR_SCIPY_PROBED"] = "1"
            os.execv(other, [other] + sys.argv)
    print("SKIPPED: numpy and scipy (python3-numpy, python3-scipy) are needed")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report_model  # noqa: E402


def fmt_of(data):
    """The format chunk's fields, its EXTENSIBLE valid bits, and the data
    chunk's size, in the byte order of the file (RIFX: big-endian)."""
    at, fmt, valid, size = 12, None, 0, None
    order = ">" if data[:4] == b"RIFX" else "<"
    while at + 8 <= len(data):
        cid, csize = data[at:at + 4], struct.unpack_from(order + "I", data, at + 4)[0]
        body = data[at + 8:at + 8 + csize]
        if cid == b"fmt ":
            fmt = struct.unpack_from(order + "HHIIHH", body)
            if fmt[0] == 0xFFFE and len(body) >= 40:
                valid = struct.unpack_from(order + "H", body, 18)[0]
        elif cid == b"data":
            size = csize
            break
        at += 8 + csize + (csize & 1)
    return fmt, valid, size


def expected_qc(data, path):
    """Every figure of qc from numpy, on scipy's reading of the samples."""
    fmt, ext_valid, _ = fmt_of(data)
    if fmt is None:
        raise ValueError("no whole format chunk")
    _, channels, rate, _, align, bits = fmt
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        _, x = scipy.io.wavfile.read(path)
    x = x.reshape(len(x), -1)
    is_float = x.dtype.kind == "f"
    least = (bits + 7) // 8
    width = align // channels if align % channels == 0 and align // channels >= least else least
    if is_float:
        values = [x[:, c].astype(np.float64) for c in range(channels)]
        full, valid = 1.0, bits
    else:
        # scipy left-justifies 3-, 5-, 6- and 7-byte containers in wider integers.
        shift = 8 * (x.dtype.itemsize - width)
        raw = x.astype(np.int64) - 128 if x.dtype == np.uint8 else x.astype(np.int64) >> shift
        values = [raw[:, c] for c in range(channels)]
        full = 2.0 ** (8 * width - 1)
        valid = min(bits, 8 * width)
        if ext_valid and ext_valid < valid:
            valid = ext_valid
        low = -(1 << (8 * width - 1))
        high = ((1 << (valid - 1)) - 1) << (8 * width - valid)
    out = {"floatData": is_float, "validBits": valid, "channels": []}
    for c, v in enumerate(values):
        n = len(v)
        xs = [float(s) / full for s in v] if not is_float else [float(s) for s in v]
        finite = [s for s in xs if not math.isnan(s)]
        q = {"channel": c + 1, "samples": n}
        if is_float:
            q["min"] = min(finite) if finite else None
            q["max"] = max(finite) if finite else None
            peak = max((abs(s) for s in finite), default=None)
        else:
            ints = [int(s) for s in v]
            q["min"], q["max"] = (min(ints), max(ints)) if ints else (None, None)
            peak = max(abs(q["min"]), abs(q["max"])) / full if ints else None
        rms = math.sqrt(sum(s * s for s in xs) / n) if n else None
        dc = sum(xs) / n if n else None
        q["peak"], q["rms"], q["dcOffset"] = peak, rms, dc
        q["peakDbfs"] = 20 * math.log10(peak) if peak else None
        q["rmsDbfs"] = 20 * math.log10(rms) if rms else None
        crest = peak / rms if peak is not None and rms else None
        q["crestFactor"] = crest
        q["crestFactorDb"] = 20 * math.log10(crest) if crest else None
        clipped = [abs(s) > 1.0 for s in xs] if is_float else [s in (low, high) for s in (int(t) for t in v)]
        runs, longest, run = 0, 0, 0
        for k in clipped:
            run = run + 1 if k else 0
            runs += 1 if run == 1 else 0
            longest = max(longest, run)
        q["clipped"], q["clippedRuns"], q["longestClippedRun"] = sum(clipped), runs, longest
        if is_float:
            cap, b = (24 if bits == 32 else 53), 0
            for s in xs:
                if math.isfinite(s) and s != 0:
                    k = 1
                    while k < cap and math.ldexp(s, k - 1) != math.trunc(math.ldexp(s, k - 1)):
                        k += 1
                    b = max(b, k)
            q["bitsUsed"], q["zeroLowBits"] = (b if n else None), None
        elif n:
            mask = (1 << (8 * width)) - 1
            used = 0
            for s in v:
                used |= int(s) & mask
            zero_low = (used & -used).bit_length() - 1 if used else 8 * width
            lo, hi = q["min"], q["max"]
            range_bits = max(hi, 0).bit_length()
            if lo < 0:
                range_bits = max(range_bits, (-2 * lo - 1).bit_length())
            q["bitsUsed"] = max(0, range_bits - zero_low) if used else 0
            q["zeroLowBits"] = zero_low
        crossings, last = 0, 0
        for s in xs:
            sign = (s > 0) - (s < 0)
            if sign:
                crossings += 1 if last and sign != last else 0
                last = sign
        q["zeroCrossings"] = crossings
        # A sample sounds above the threshold the run is given: in the
        # container's units for integers (as a whole number of them), as the
        # value itself for floats.
        level = 10 ** (SILENCE_DB / 20)
        if is_float:
            sound = [i for i, s in enumerate(xs) if abs(s) > level]
        else:
            sound = [i for i, s in enumerate(v) if abs(int(s)) > math.floor(full * level)]
        q["leadingSilence"] = (sound[0] if sound else n) / rate
        q["trailingSilence"] = (n - 1 - sound[-1] if sound else n) / rate
        tiny = np.finfo(np.float32 if bits == 32 else np.float64).tiny if is_float else 0
        q["nan"] = sum(math.isnan(s) for s in xs)
        q["infinite"] = sum(math.isinf(s) for s in xs)
        q["subnormal"] = sum(0 < abs(s) < tiny for s in xs) if is_float else 0
        q["allZero"] = all(s == 0 for s in xs)
        out["channels"].append(q)
    # Channels identical throughout, as groups; each names the lowest other one.
    groups = []
    for c in range(channels):
        for g in groups:
            if np.array_equal(values[g[0]].view(np.uint64) if is_float else values[g[0]],
                              values[c].view(np.uint64) if is_float else values[c]):
                g.append(c)
                break
        else:
            groups.append([c])
    groups = [g for g in groups if len(g) >= 2]
    for q in out["channels"]:
        q["identicalTo"] = None
    for g in groups:
        out["channels"][g[0]]["identicalTo"] = g[1] + 1
        for m in g[1:]:
            out["channels"][m]["identicalTo"] = g[0] + 1
    out["identicalChannels"] = [[c + 1 for c in g] for g in groups]
    out["zeroChannels"] = [q["channel"] for q in out["channels"] if q["allZero"]]
    corr = None
    if channels >= 2 and len(values[0]):
        a, b = (np.array([float(s) for s in values[k]], dtype=np.longdouble) for k in (0, 1))
        if a.min() != a.max() and b.min() != b.max():
            da, db = a - a.mean(), b - b.mean()
            corr = float((da * db).sum() / np.sqrt((da * da).sum() * (db * db).sum()))
    out["correlation"] = corr
    return out


def differences(got, want, where=""):
    """Where the tool's figures differ from numpy's: integers exactly, others
    to 1e-9 relative (the decibel figures 1e-9 absolute)."""
    found = []
    if isinstance(want, dict):
        for key, value in want.items():
            found += differences(got.get(key, "<absent>") if isinstance(got, dict) else "<absent>", value, where + "." + key)
    elif isinstance(want, list):
        if not isinstance(got, list) or len(got) != len(want):
            return ["%s: %r against numpy's %r" % (where, got, want)]
        for i, (g, w) in enumerate(zip(got, want)):
            found += differences(g, w, "%s[%d]" % (where, i))
    elif isinstance(want, float) and isinstance(got, (int, float)) and not isinstance(got, bool):
        if not math.isclose(got, want, rel_tol=1e-9, abs_tol=1e-9 if "Db" in where else 1e-12):
            found.append("%s: %r against numpy's %r" % (where, got, want))
    elif got != want or isinstance(got, bool) != isinstance(want, bool):
        found.append("%s: %r against numpy's %r" % (where, got, want))
    return found


def main():
    wavreport = sys.argv[1:]  # the tool, after an emulator's words in cross builds
    folder = os.path.join(os.path.dirname(scipy.io.__file__), "tests", "data")
    if not os.path.isdir(folder):
        print("SKIPPED: this scipy has no test files")
        return 77
    names = sorted(n for n in os.listdir(folder) if n.endswith(".wav"))
    # The big-endian ones, all of them compared.
    big_endian = [n for n in names if "-be" in n]
    failures = compared = compared_big = 0
    with tempfile.TemporaryDirectory() as workdir:
        for name in names:
            path = os.path.join(workdir, name)
            shutil.copyfile(os.path.join(folder, name), path)
            with open(path, "rb") as f:
                data = f.read()
            try:
                want = expected_qc(data, path)
            except (ValueError, NotImplementedError) as e:
                print("skip     %s (scipy does not read it: %s)" % (name, e))
                continue
            run = subprocess.run(wavreport + ["--json", "--silence-threshold", str(SILENCE_DB), path], capture_output=True, text=True)
            problems = []
            if run.returncode != 0:
                problems.append("exit %d: %s" % (run.returncode, run.stderr.strip()))
            else:
                got = json.loads(run.stdout)[0]
                problems += differences(got.get("qc"), want, "qc")
                container = "RIFX" if data[:4] == b"RIFX" else "RIFF"
                if got.get("container") != container:
                    problems.append("container %r, not %r" % (got.get("container"), container))
                if container == "RIFX" and got.get("channelStats") is not None:
                    problems.append("channelStats of a file the text report does not read")
            # The text report stays the model's, whatever qc reads.
            out = path[:-4] + ".txt"
            text = subprocess.run(wavreport + [path, out], capture_output=True, text=True)
            try:
                expected = report_model.report(data, path)
            except report_model.Refused as refusal:
                expected = None
                if str(refusal) not in text.stderr:
                    problems.append("text form: %r, not the refusal %r" % (text.stderr, str(refusal)))
            got_text = open(out).read() if os.path.exists(out) else None
            if got_text != expected:
                problems.append("text report differs from the model's")
            compared += 1
            compared_big += name in big_endian
            if problems:
                failures += 1
                print("MISMATCH %s" % name)
                for p in problems:
                    print("  " + p)
            else:
                print("match    %s" % name)
    print("%d compared, %d passed, %d failed" % (compared, compared - failures, failures))
    if compared_big != len(big_endian) or not big_endian:
        print("FAILED: %d of the %d big-endian files compared" % (compared_big, len(big_endian)))
        return 1
    if compared == 0:
        print("SKIPPED: no scipy test file could be read")
        return 77
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
