"""Builds the Python package wavreports: its extension module comes from the
project's own CMake build (the module and the static libraries it links,
nothing else), so it measures what the tool of the same sources measures.

    python3 -m venv --system-site-packages .venv
    .venv/bin/pip install --no-build-isolation --no-index .

Needs CMake, a C++20 compiler, Python's headers and pybind11 (Debian:
cmake, g++, python3-dev, pybind11-dev, python3-pybind11, python3-setuptools,
python3-wheel; ./install-deps.sh installs them). CMAKE_BUILD_PARALLEL_LEVEL
sets how many compilers run at once."""

import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    """The project's one version number, from its CMakeLists.txt."""
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(\s*TindrelWAVReporter\s+VERSION\s+([0-9.]+)", f.read())
    if not found:
        raise RuntimeError("no version in CMakeLists.txt's project()")
    return found.group(1)


class CMakeBuild(build_ext):
    """Configures the project with only the module to build, builds it, and
    puts the module where setuptools packs it."""

    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        os.makedirs(build, exist_ok=True)
        configure = ["cmake", "-S", HERE, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DTWR_PYTHON=ON",
                     "-DTWR_BUILD_TESTS=OFF", "-DPython_EXECUTABLE=" + sys.executable]
        try:
            import pybind11
            configure.append("-Dpybind11_DIR=" + pybind11.get_cmake_dir())
        except ImportError:
            pass  # CMake looks for pybind11's own files where it looks for any package
        if not os.path.exists(os.path.join(build, "CMakeCache.txt")) and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", build, "--target", "_wavreports", "--parallel", jobs], check=True)
        built = [p for p in glob.glob(os.path.join(build, "python", "wavreports", "_wavreports*"))
                 if not p.endswith((".py", ".pyi"))]
        if len(built) != 1:
            raise RuntimeError("the CMake build made no one module _wavreports (found %r); "
                               "is pybind11 installed?" % built)
        target = os.path.abspath(self.get_ext_fullpath(ext.name))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)


os.makedirs(os.path.join(HERE, "build-python"), exist_ok=True)
setup(
    version=project_version(),
    packages=["wavreports"],
    package_dir={"": "python"},
    package_data={"wavreports": ["py.typed", "__init__.pyi"]},
    ext_modules=[Extension("wavreports._wavreports", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
    # Beside the CMake build folders, not in the README's build/.
    options={"build": {"build_base": "build-python"}, "egg_info": {"egg_base": "build-python"}},
)
