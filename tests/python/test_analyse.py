"""wavreports.analyse: the object of wavreport --json, member for member, for
files made here, with each option of the tool, for failures and warnings,
and for paths of any bytes."""

import os

import pytest

import wavreports

from conftest import same_object, skip_without, tool_records, wav_bytes

FILES = {
    "s16-stereo.wav": dict(channels=2, bits=16, frames=4410),
    "u8-mono.wav": dict(channels=1, bits=8, frames=800, rate=8000),
    "s24-3ch.wav": dict(channels=3, bits=24, frames=999, rate=96000),
    "s32-mono.wav": dict(channels=1, bits=32, frames=700),
    "f32-stereo.wav": dict(channels=2, bits=32, floats=True, frames=1200),
    "f64-mono.wav": dict(channels=1, bits=64, floats=True, frames=300),  # measured; no report figures
    "silent.wav": dict(channels=2, bits=16, frames=500, signal=lambda f, c: 0.0),
    "clipped.wav": dict(channels=1, bits=16, frames=500, signal=lambda f, c: 1.0 if f % 7 else -1.0),
    "truncated.wav": dict(channels=2, bits=16, frames=500, cut=101),  # a warning
    "odd-frames.wav": dict(channels=3, bits=8, frames=333, extra_chunks=b"LIST\x04\x00\x00\x00INFO"),
}


@pytest.mark.parametrize("name", sorted(FILES))
def test_analyse_is_the_tools_object(make_wav, wavreport, name):
    path = make_wav(name, **FILES[name])
    record = wavreports.analyse(path)
    assert same_object(record, tool_records(wavreport, [path], form="--json")[0])


OPTIONS = [
    # analyse's arguments, the tool's options, the feature the build needs
    (dict(loudness=True), ["--loudness"], "loudness"),
    (dict(checks=("clipping", "peak=-1", "dc=0.001", "bits=16")),
     ["--check", "clipping", "--check", "peak=-1", "--check", "dc=0.001", "--check", "bits=16"], None),
    (dict(checks="silence=0.5"), ["--check", "silence=0.5"], None),
    (dict(loudness=True, checks=["loudness=-23:1", "true-peak=-1"]),
     ["--loudness", "--check", "loudness=-23:1", "--check", "true-peak=-1"], "loudness"),
    (dict(checksum="md5,xxh128"), ["--checksum", "md5,xxh128"], "checksums"),
    (dict(checksum=["sha1", "sha256"], checks=["md5"]), ["--checksum", "sha1,sha256", "--check", "md5"], "checksums"),
    (dict(silence_threshold_db=-20), ["--silence-threshold", "-20"], None),
]


@pytest.mark.parametrize("arguments, options, feature", OPTIONS)
@pytest.mark.parametrize("name", ["s16-stereo.wav", "clipped.wav", "truncated.wav"])
def test_analyse_with_the_tools_options(make_wav, wavreport, name, arguments, options, feature):
    if feature:
        skip_without(feature)
    path = make_wav(name, **FILES[name])
    record = wavreports.analyse(path, **arguments)
    assert same_object(record, tool_records(wavreport, [path], options, form="--json")[0])


def test_failed_checks_are_named(make_wav):
    path = make_wav("clipped.wav", **FILES["clipped.wav"])
    assert wavreports.analyse(path, checks=["clipping", "bits=16"])["failedChecks"] == ["clipping"]


def test_without_quality_figures(make_wav, wavreport):
    path = make_wav("s16-stereo.wav", **FILES["s16-stereo.wav"])
    record = wavreports.analyse(path, quality=False)
    assert "qc" not in record
    whole = tool_records(wavreport, [path], form="--json")[0]
    del whole["qc"]
    assert same_object(record, whole)


FAILURES = [
    # name, content (None: no such file), status
    ("gone.wav", None, "input_unopenable"),
    ("notes.wav", b"just some text, not a recording\n", "not_riff"),
    ("video.wav", b"RIFF\x04\x00\x00\x00AVI ", "not_wave"),
    ("empty.wav", b"", "header_unreadable"),
    ("no-data.wav", b"RIFF\x1c\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00"
                    b"\x80\x3e\x00\x00\x02\x00\x10\x00", "no_data_chunk"),
    ("no-channels.wav", wav_bytes(channels=1, frames=10)[:22] + b"\x00\x00" + wav_bytes(channels=1, frames=10)[24:],
     "no_channels"),
]


@pytest.mark.parametrize("name, content, status", FAILURES)
def test_a_failure_is_a_record_or_a_wav_error(tmp_path, wavreport, name, content, status):
    path = os.path.join(tmp_path, name)
    if content is not None:
        with open(path, "wb") as f:
            f.write(content)
    record = wavreports.analyse(path)
    want = tool_records(wavreport, [path], form="--json")[0]
    assert "error" in record
    assert same_object(record, want)
    with pytest.raises(wavreports.WavError) as raised:
        wavreports.analyse(path, raise_errors=True)
    assert raised.value.status == status
    assert raised.value.message == record["error"]
    assert raised.value.path == path
    if "reason" in record:  # the system's reason, as the tool's note line gives it
        assert raised.value.note == record["reason"]
    if "detected" in record:  # what the file is instead
        assert record["detected"] in raised.value.note


def test_warnings_are_the_tools(make_wav, wavreport):
    path = make_wav("truncated.wav", **FILES["truncated.wav"])
    record = wavreports.analyse(path, raise_errors=True)  # a warning is no error
    assert [w["code"] for w in record["warnings"]] == ["truncated"]
    assert record["warnings"] == tool_records(wavreport, [path], form="--json")[0]["warnings"]


NAMES = [
    b"bad \xff\xfe bytes.wav",          # not UTF-8: path with U+FFFD, pathBytes with the bytes
    b"latin-1 caf\xe9.wav",
    "caf\u00e9 \u97f3 \U0001f3b5.wav".encode(),
    b"tab\tand\nnewline \"quoted\" \\.wav",
]


@pytest.mark.parametrize("name", NAMES)
def test_paths_of_any_bytes(tmp_path, wavreport, name):
    path = os.path.join(os.fsencode(tmp_path), name)
    with open(path, "wb") as f:
        f.write(wav_bytes(frames=200))
    want = tool_records(wavreport, [path], form="--json")[0]
    from_bytes = wavreports.analyse(path)
    from_str = wavreports.analyse(os.fsdecode(path))  # stray bytes as surrogates
    from_pathlike = wavreports.analyse(tmp_path / os.fsdecode(name))
    for record in (from_bytes, from_str, from_pathlike):
        assert same_object(record, want)
    assert record["path"] == path.decode("utf-8", "replace")
    assert ("pathBytes" in record) == (path != os.fsencode(path.decode("utf-8", "replace")))


@pytest.mark.parametrize("arguments, error", [
    (dict(path=3), TypeError),
    (dict(path=None), TypeError),
    (dict(path="a.wav", checks=3), TypeError),
    (dict(path="a.wav", checks=[3]), TypeError),
    (dict(path="a.wav", checksum=[b"md5"]), TypeError),
    (dict(path="a.wav", checks=["no-such-check"]), ValueError),
    (dict(path="a.wav", checks=["peak=loud"]), ValueError),
    (dict(path="a.wav", checksum="crc7"), ValueError),
    (dict(path="a.wav", silence_threshold_db="quiet"), ValueError),
])
def test_misuse_raises(arguments, error):
    path = arguments.pop("path")
    with pytest.raises(error):
        wavreports.analyse(path, **arguments)

