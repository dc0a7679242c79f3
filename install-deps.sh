#!/usr/bin/env bash
# Installs what building and testing TindrelWAVReporter needs beyond a C++20
# compiler, CMake and GoogleTest, from Debian's packages, and only what is
# missing. The package lists live here alone: the README's commands and the
# CI script both start with this one.
#
#   ./install-deps.sh           what the build needs (the library needs nothing;
#                               the command-line tool and its options do)
#   ./install-deps.sh --tests   also the programs some tests use
#   ./install-deps.sh --ci      also sanitizer, fuzzing, cross and Windows tools
#
# Without root it uses sudo when there is one. Where it cannot install (no
# apt-get, no rights), it says what to install and leaves the rest to CMake,
# which builds what it can and says what it left out; with --ci that is an error.
set -euo pipefail

mode=build
case "${1:-}" in
  "") ;;
  --tests) mode=tests ;;
  --ci) mode=ci ;;
  -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "install-deps: unknown option '$1' (try --help)" >&2; exit 2 ;;
esac

# The command-line tool: JSON output, checksums; the Python package: its
# module (pybind11) and pip's build of it, without downloads.
build_pkgs=(nlohmann-json3-dev pkgconf libssl-dev libxxhash-dev
            python3-dev pybind11-dev python3-pybind11 python3-setuptools python3-wheel python3-venv python3-pip)
# Tests: independent models and real recordings, the package checks, the
# terminal test of the progress line, the distributed-run test, the Python
# package's tests (pytest, pandas, and soundfile for its benchmark), the page
# form rendered in a headless browser, libebur128 as the loudness meter's
# reference.
test_pkgs=(libebur128-dev python3 sox ffmpeg bsdutils time xxhash python3-dask python3-distributed python3-numpy python3-scipy
           python3-pytest python3-pandas python3-soundfile chromium chromium-driver
           python3-selenium)
# CI: sanitizers and the fuzzer, GoogleTest sources for cross builds, the
# Windows DLL under wine, the ARM builds under qemu.
ci_pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev googletest
         g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
         wine wine64 qemu-user g++-arm-linux-gnueabihf g++-aarch64-linux-gnu)

wanted=("${build_pkgs[@]}")
[ "$mode" = build ] || wanted+=("${test_pkgs[@]}")
[ "$mode" = ci ] && wanted+=("${ci_pkgs[@]}")

fail_or_explain() {
  echo "install-deps: $1" >&2
  echo "install-deps: install these by hand (Debian names; other systems have packages" \
       "of the same projects): ${missing[*]}" >&2
  if [ "$mode" = ci ]; then exit 1; fi
  echo "install-deps: going on without them; CMake says what it leaves out" >&2
  exit 0
}

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  missing=("${wanted[@]}")
  fail_or_explain "this is not a Debian-based system, so nothing was installed"
fi

missing=()
for pkg in "${wanted[@]}"; do
  if [ "$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null)" != installed ]; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
  else
    fail_or_explain "installing needs root, and there is no sudo"
  fi
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
