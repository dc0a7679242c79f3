"""wavreports.to_frame: records as a pandas DataFrame, a row per file or per
channel, with pandas imported only there."""

import os
import subprocess
import sys

import pytest

import wavreports

pandas = pytest.importorskip("pandas", reason="to_frame needs pandas (python3-pandas)")


@pytest.fixture
def records(make_wav, tmp_path):
    paths = [make_wav("stereo.wav", channels=2, frames=600), make_wav("mono.wav", channels=1, bits=8, frames=300),
             make_wav("three.wav", channels=3, bits=24, frames=200), os.path.join(tmp_path, "gone.wav")]
    return list(wavreports.scan(paths))


def test_a_row_per_file(records):
    frame = wavreports.to_frame(records)
    assert len(frame) == 4
    assert list(frame["path"]) == [r["path"] for r in records]
    assert list(frame["channels"][:3]) == [2, 1, 3]
    assert list(frame["qc.validBits"][:3]) == [16, 8, 24]
    assert frame["qc.header.chunkCount"][0] == records[0]["qc"]["header"]["chunkCount"]
    assert frame["channelStats"][1] == records[1]["channelStats"]  # lists stay whole in their cells
    assert pandas.isna(frame["error"][0]) and frame["error"][3] == records[3]["error"]
    assert pandas.isna(frame["channels"][3])


def test_a_row_per_channel(records):
    frame = wavreports.to_frame(iter(records), per="channel")
    assert len(frame) == 2 + 1 + 3 + 1  # a failed file is one row, with its error
    assert list(frame["path"]) == [records[0]["path"]] * 2 + [records[1]["path"]] + [records[2]["path"]] * 3 + \
        [records[3]["path"]]
    assert list(frame["channel"][:6]) == [1, 2, 1, 1, 2, 3]
    flat = [c for r in records[:3] for c in r["qc"]["channels"]]
    assert list(frame["peakDbfs"][:6]) == [c["peakDbfs"] for c in flat]
    assert list(frame["dcOffset"][:6]) == [c["dcOffset"] for c in flat]
    report = [c for r in records[:3] for c in r["channelStats"]]
    assert list(frame["channelStats.meanAbs"][:6]) == [c["meanAbs"] for c in report]
    assert list(frame["sampleRate"][:6]) == [r["sampleRate"] for r in records[:3] for _ in r["channelStats"]]
    assert frame["error"][6] == records[3]["error"] and pandas.isna(frame["channel"][6])
    assert "qc.channels" not in frame.columns and "channelStats" not in frame.columns


def test_loudness_per_channel(make_wav):
    if not wavreports.features.get("loudness"):
        pytest.skip("this build has no loudness (built without libebur128)")
    record = wavreports.analyse(make_wav("stereo.wav", channels=2, frames=48000), loudness=True)
    frame = wavreports.to_frame([record], per="channel")
    assert list(frame["loudness.channels.truePeakDbtp"]) == [c["truePeakDbtp"] for c in record["loudness"]["channels"]]
    assert list(frame["loudness.truePeakDbtp"]) == [record["loudness"]["truePeakDbtp"]] * 2  # the file's
    assert frame["loudness.integratedLufs"][0] == record["loudness"]["integratedLufs"]


def test_misuse_raises(records):
    with pytest.raises(ValueError):
        wavreports.to_frame(records, per="sample")
    with pytest.raises(TypeError):
        wavreports.to_frame(["not a record"])


def test_pandas_is_imported_only_by_to_frame(make_wav):
    code = ("import sys, wavreports\n"
            "wavreports.analyse(sys.argv[1]); list(wavreports.scan([sys.argv[1]])); wavreports.report(sys.argv[1])\n"
            "assert 'pandas' not in sys.modules\n"
            "wavreports.to_frame([]); assert 'pandas' in sys.modules\n")
    done = subprocess.run([sys.executable, "-c", code, make_wav("a.wav", frames=10)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
