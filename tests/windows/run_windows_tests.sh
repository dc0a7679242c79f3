#!/usr/bin/env bash
# Cross-builds the Windows DLL for x86-64 and i686 with mingw-w64, checks both
# export tables and version records, and runs the host program against the
# x86-64 DLL under wine. Skips, saying so, when the tools are missing.
#
# usage: tests/windows/run_windows_tests.sh [LINUX-BUILD-DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
linux_build=${1:-build}

for tool in x86_64-w64-mingw32-g++ i686-w64-mingw32-g++ wine; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: Windows DLL tests need mingw-w64 and wine ($tool is missing)"
    exit 0
  fi
done

failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}

for arch in x86_64 i686; do
  dir=build-win-$arch
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-w64-$arch.cmake" >/dev/null
  cmake --build "$dir"
  dll=$dir/TindrelWAVReporter.dll
  exports=$("$arch-w64-mingw32-objdump" -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s+\[' || true)
  check "$arch: exactly one export, WAVReports" test "$(echo "$exports" | awk '{print $NF}')" = WAVReports
  check "$arch: WAVReports is ordinal 1" \
    sh -c "'$arch-w64-mingw32-objdump' -p '$dll' | grep -qE '^\s*\[\s*0\] \+base\[\s*1\]'"
  strings=$(strings -el "$dll")
  for value in "TindrelWAVReporter DLL" "TindrelWAVReporter" "TindrelWAVReporter.DLL" \
               "TindrelWAVReporter Dynamic Link Library" "1.0.0.1" "040904B0"; do
    check "$arch: version record holds '$value'" grep -qxF "$value" <<<"$strings"
  done
done

# The host program under wine, against the report Linux gives for the same file.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/chord.wav "$work/in.wav"
cp examples/chord.wav "$work/café.wav"
(cd "$work" && "$OLDPWD/$linux_build/wavreport" café.wav linux.txt >/dev/null)
export WINEDEBUG=-all WINEPREFIX="$work/wineprefix" WINEDLLOVERRIDES="mscoree,mshtml="
dll_path=$(winepath -w "$PWD/build-win-x86_64/TindrelWAVReporter.dll" 2>/dev/null)
check "x86_64: host program under wine" \
  sh -c "cd '$work' && timeout 300 wine '$PWD/build-win-x86_64/windows_host.exe' '$dll_path' in.wav linux.txt"

echo "windows: $failures failed"
[ "$failures" -eq 0 ]
