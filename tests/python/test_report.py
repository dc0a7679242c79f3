"""wavreports.report: the text report, byte for byte the tool's, and its failures."""

import os
import subprocess

import pytest

import wavreports

from conftest import wav_bytes

FILES = {
    "s16-stereo.wav": dict(channels=2, bits=16, frames=4410),
    "u8-mono.wav": dict(channels=1, bits=8, frames=800, rate=8000),
    "s24-3ch.wav": dict(channels=3, bits=24, frames=999, rate=96000),
    "f32-mono.wav": dict(channels=1, bits=32, floats=True, frames=1200),
    "truncated.wav": dict(channels=2, bits=16, frames=500, cut=101),
}


def tool_report(wavreport, path, tmp_path):
    out = os.path.join(tmp_path, "tool-report.txt")
    run = subprocess.run([wavreport, os.fsencode(path), out], capture_output=True)
    assert run.returncode == 0, run.stderr
    with open(out, "rb") as f:
        return f.read()


@pytest.mark.parametrize("name", sorted(FILES))
def test_report_is_the_tools(make_wav, wavreport, tmp_path, name):
    path = make_wav(name, **FILES[name])
    text = wavreports.report(path)
    assert isinstance(text, str)
    assert text.startswith("========================================\nWAV FILE ANALYSIS REPORT\n")
    assert text.encode() == tool_report(wavreport, path, tmp_path)


@pytest.mark.parametrize("name", [b"bad \xff\xfe bytes.wav", "caf\u00e9 \u97f3 \U0001f3b5.wav".encode()])
def test_report_names_the_path_as_given(tmp_path, wavreport, name):
    path = os.path.join(os.fsencode(tmp_path), name)
    with open(path, "wb") as f:
        f.write(wav_bytes(frames=100))
    from_bytes = wavreports.report(path)
    from_str = wavreports.report(os.fsdecode(path))  # stray bytes as surrogates
    assert from_bytes == from_str
    assert os.fsencode(from_str) == tool_report(wavreport, path, tmp_path)
    assert ("  Filename:               %s\n" % os.fsdecode(path)) in from_str


@pytest.mark.parametrize("content, status, note", [
    (None, "input_unopenable", os.strerror(2)),
    (b"just some text, not a recording\n", "not_riff", "text"),
    (b"RIFF\x04\x00\x00\x00AVI ", "not_wave", None),
    (b"RIFF\x04\x00\x00\x00WAVE", "no_format_chunk", None),
    (wav_bytes(channels=2, bits=64, floats=True, frames=30), "bit_depth_unsupported", None),
])
def test_report_failure_is_a_wav_error(tmp_path, content, status, note):
    path = os.path.join(tmp_path, "input.wav")
    if content is not None:
        with open(path, "wb") as f:
            f.write(content)
    with pytest.raises(wavreports.WavError) as raised:
        wavreports.report(path)
    error = raised.value
    assert error.status == status
    assert error.path == path
    assert error.message and not error.message.startswith("Error:")
    if note:
        assert note in (error.note or "")
    if status == "input_unopenable":
        assert error.message == "Could not open file '%s'" % path


def test_report_of_a_rifx_file_says_analyse_reads_it(tmp_path):
    data = bytearray(wav_bytes(channels=1, bits=16, frames=10))
    data[:4] = b"RIFX"
    for at, size in ((4, 4), (16, 4), (20, 2), (22, 2), (24, 4), (28, 4), (32, 2), (34, 2), (40, 4)):
        data[at:at + size] = data[at:at + size][::-1]
    path = os.path.join(tmp_path, "big-endian.wav")
    with open(path, "wb") as f:
        f.write(bytes(data))
    with pytest.raises(wavreports.WavError) as raised:
        wavreports.report(path)
    assert raised.value.status == "not_riff"
    assert raised.value.note == "RIFX file; analyse() and scan() read it"


@pytest.mark.parametrize("bad", [3, None, 2.5, ["a.wav"]])
def test_report_refuses_what_is_no_path(bad):
    with pytest.raises(TypeError):
        wavreports.report(bad)


def test_version_is_the_librarys():
    source = os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")
    with open(source, encoding="utf-8") as f:
        assert "VERSION %s " % wavreports.__version__ in f.read()
