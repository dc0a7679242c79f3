"""Fixtures of the package's tests: recordings made in code, the tool of the
same build (TWR_WAVREPORT, set by CTest) to compare with, and the package
itself (from the build folder that PYTHONPATH names, when run by CTest)."""

import json
import math
import os
import struct
import subprocess

import pytest

import wavreports


def wav_bytes(channels=2, bits=16, frames=1000, rate=48000, floats=False, signal=None, extra_chunks=b"",
              declared_data=None, cut=0):
    """A RIFF/WAVE file: PCM integers (8 to 32 bits) or IEEE floats (32, 64),
    signal(frame, channel) in [-1, 1] (a different tone per channel by
    default), more chunks after the data, a data size declared other than the
    data written, the last `cut` bytes left off."""
    signal = signal or (lambda f, c: 0.8 * math.sin(2 * math.pi * (220 * (c + 1)) * f / rate))
    width = bits // 8
    data = bytearray()
    for f in range(frames):
        for c in range(channels):
            x = signal(f, c)
            if floats:
                data += struct.pack("<f" if bits == 32 else "<d", x)
            elif bits == 8:
                data.append(max(0, min(255, int(round(x * 127)) + 128)))
            else:
                top = (1 << (bits - 1)) - 1
                v = max(-top - 1, min(top, int(round(x * top))))
                data += (v & ((1 << bits) - 1)).to_bytes(width, "little")
    block = channels * width
    fmt = struct.pack("<HHIIHH", 3 if floats else 1, channels, rate, rate * block, block, bits)
    size = len(data) if declared_data is None else declared_data
    body = b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", size) + bytes(data)
    if len(data) % 2:
        body += b"\0"
    body += extra_chunks
    whole = b"RIFF" + struct.pack("<I", len(body)) + body
    return whole[:len(whole) - cut] if cut else whole


@pytest.fixture
def make_wav(tmp_path):
    """make_wav(name, **wav_bytes options) -> the path (str) of a new file in the test's folder."""
    def make(name, **options):
        path = os.path.join(os.fsencode(tmp_path), os.fsencode(name))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(wav_bytes(**options))
        return os.fsdecode(path)
    return make


@pytest.fixture(scope="session")
def wavreport():
    """The tool of this build, to compare with; the test is skipped without it."""
    tool = os.environ.get("TWR_WAVREPORT")
    if not tool or not os.path.exists(tool):
        pytest.skip("wavreport of this build is not given (TWR_WAVREPORT): run through ctest")
    return tool


def tool_records(wavreport, paths, options=(), form="--jsonl", cwd=None):
    """The tool's objects for paths, one run, parsed by Python's json."""
    run = subprocess.run([wavreport, form, "-q"] + list(options) + ["--"] + [os.fsencode(p) for p in paths],
                         capture_output=True, cwd=cwd)
    assert run.returncode in (0, 1, 3), run.stderr
    text = run.stdout.decode("utf-8")
    if form == "--json":
        return json.loads(text)
    return [json.loads(line) for line in text.splitlines()]


def same_object(got, want):
    """Member for member, in the same order, value for value and type for
    type (1.0 is not 1): as json.dumps writes both."""
    return json.dumps(got, ensure_ascii=False) == json.dumps(want, ensure_ascii=False)


def skip_without(feature):
    if not wavreports.features.get(feature):
        pytest.skip("this build has no %s (built without its library)" % feature)
