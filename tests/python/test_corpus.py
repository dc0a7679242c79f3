"""Equality with the tool on every file of the real-file comparisons the
other tests run: the recordings sox and ffmpeg make (tests/oracle/
compare_real_files.py) and scipy's WAV test files (compare_scipy_files.py),
each with the same options as there. analyse gives the tool's --json
object, scan its --jsonl lines, report its text report or the same failure."""

import os
import shutil
import subprocess
import sys

import pytest

import wavreports

from conftest import same_object, tool_records

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "oracle"))


@pytest.fixture(scope="module")
def real_recordings(tmp_path_factory):
    if not shutil.which("sox") or not shutil.which("ffmpeg"):
        pytest.skip("sox and ffmpeg are needed to make the real recordings")
    import compare_real_files
    return compare_real_files.make_files(str(tmp_path_factory.mktemp("real")))


@pytest.fixture(scope="module")
def scipy_files(tmp_path_factory):
    scipy_io = pytest.importorskip("scipy.io", reason="scipy's test files come with python3-scipy")
    folder = os.path.join(os.path.dirname(scipy_io.__file__), "tests", "data")
    names = sorted(n for n in os.listdir(folder) if n.endswith(".wav")) if os.path.isdir(folder) else []
    if not names:
        pytest.skip("this scipy has no test files")
    work = str(tmp_path_factory.mktemp("scipy"))
    for name in names:
        shutil.copyfile(os.path.join(folder, name), os.path.join(work, name))
    return [os.path.join(work, n) for n in names]


def compare_every_file(wavreport, paths, options, arguments, tmp_path):
    assert paths
    wanted = tool_records(wavreport, paths, options, form="--json")
    differing = [p for p, want in zip(paths, wanted) if not same_object(wavreports.analyse(p, **arguments), want)]
    assert not differing, "analyse differs from --json on %s" % differing
    scanned = list(wavreports.scan(paths, **arguments))
    assert len(scanned) == len(paths)
    assert all(same_object(got, want) for got, want in zip(scanned, tool_records(wavreport, paths, options)))
    for path in paths:
        out = os.path.join(tmp_path, "report.txt")
        if os.path.exists(out):
            os.unlink(out)
        run = subprocess.run([wavreport, path, out], capture_output=True)
        if run.returncode == 0:
            with open(out, encoding="utf-8") as f:
                assert wavreports.report(path) == f.read(), path
        else:
            with pytest.raises(wavreports.WavError) as raised:
                wavreports.report(path)
            assert run.stderr.decode().startswith("Error: %s\n" % raised.value.message), path


def test_real_recordings(wavreport, real_recordings, tmp_path):
    compare_every_file(wavreport, real_recordings, [], {}, tmp_path)


def test_real_recordings_with_every_figure(wavreport, real_recordings, tmp_path):
    options, arguments = [], {}
    if wavreports.features.get("loudness"):
        options.append("--loudness")
        arguments["loudness"] = True
    if wavreports.features.get("checksums"):
        options += ["--checksum", "md5,sha256"]
        arguments["checksum"] = ("md5", "sha256")
    options += ["--check", "clipping", "--check", "bits=16"]
    arguments["checks"] = ["clipping", "bits=16"]
    compare_every_file(wavreport, real_recordings, options, arguments, tmp_path)


def test_scipy_files(wavreport, scipy_files, tmp_path):
    compare_every_file(wavreport, scipy_files, ["--silence-threshold", "-60"], dict(silence_threshold_db=-60),
                       tmp_path)
