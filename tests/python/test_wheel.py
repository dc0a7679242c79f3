"""The package as users install it, from a copy of the sources as a clone
has them: a wheel built by pip without downloading anything (the build's
own Python, its system packages, no build isolation), installed into a
venv that sees the system's packages and into one that sees none, each
importing the installed module, not this build's. Slower than the other
tests: the wheel's build compiles the library."""

import glob
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

from conftest import wav_bytes

pytestmark = pytest.mark.wheel

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
LEFT_OUT = shutil.ignore_patterns(".git", "build*", ".venv", "dist", "__pycache__", "*.egg-info", "*.pyc")

CHECK = textwrap.dedent("""
    import os, sys
    import wavreports
    where = os.path.realpath(wavreports.__file__)
    assert where.startswith(os.path.realpath(sys.prefix)), where
    assert wavreports.__version__ == sys.argv[2], wavreports.__version__
    record = wavreports.analyse(sys.argv[1])
    assert record["channels"] == 2 and record["warnings"] == [], record
    scanned = list(wavreports.scan([sys.argv[1], sys.argv[1] + ".gone"]))
    assert scanned[0] == record and "error" in scanned[1], scanned
    sys.stdout.write(wavreports.report(sys.argv[1]))
""")


def run(command, **options):
    done = subprocess.run(command, capture_output=True, text=True, **options)
    if done.returncode != 0:
        pytest.fail("%s exited %d:\n%s\n%s" % (" ".join(command), done.returncode, done.stdout[-3000:],
                                                done.stderr[-3000:]), pytrace=False)
    return done.stdout


def test_wheel_installs_into_fresh_venvs(tmp_path):
    clone = os.path.join(tmp_path, "clone")
    shutil.copytree(SOURCE, clone, ignore=LEFT_OUT, symlinks=True)
    environment = dict(os.environ)
    environment.pop("PYTHONPATH", None)  # the build folder's package must not be what is imported
    environment.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    builder = os.path.join(tmp_path, "builder")
    run([sys.executable, "-m", "venv", "--system-site-packages", builder], env=environment)
    run([os.path.join(builder, "bin", "pip"), "wheel", "--no-build-isolation", "--no-index", "--no-deps",
         "-w", os.path.join(tmp_path, "dist"), "."], cwd=clone, env=environment)
    wheels = glob.glob(os.path.join(tmp_path, "dist", "wavreports-*.whl"))
    assert len(wheels) == 1, wheels
    listing = run([sys.executable, "-m", "zipfile", "-l", wheels[0]])
    for member in ("wavreports/__init__.py", "wavreports/__init__.pyi", "wavreports/py.typed", "wavreports/_wavreports"):
        assert member in listing, listing

    recording = os.path.join(tmp_path, "take.wav")
    with open(recording, "wb") as f:
        f.write(wav_bytes(channels=2, bits=16, frames=2000))
    import wavreports  # this build's, to compare with
    version = wavreports.__version__
    outputs = []
    for name, system in (("with-system", True), ("bare", False)):
        venv = os.path.join(tmp_path, name)
        run([sys.executable, "-m", "venv"] + (["--system-site-packages"] if system else []) + [venv],
            env=environment)
        run([os.path.join(venv, "bin", "pip"), "install", "--no-index", wheels[0]], env=environment)
        outputs.append(run([os.path.join(venv, "bin", "python"), "-c", CHECK, recording, version],
                           env=environment, cwd=tmp_path))
    assert outputs == [wavreports.report(recording)] * 2
