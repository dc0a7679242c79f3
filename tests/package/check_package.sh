#!/usr/bin/env bash
# Installs the build into a fresh prefix and proves one thing about it from
# outside. usage: check_package.sh BUILD-DIR SOURCE-DIR STEP [with-cli|without-cli]
#   files | exports | find-package | pkg-config | versions | header-c99 | ctypes
set -euo pipefail
build=$1 src=$2 step=$3 cli=${4:-with-cli}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libTindrelWAVReporter.so' | head -n 1)")
export PKG_CONFIG_PATH=$libdir/pkgconfig
wav=$src/examples/chord.wav
version=$(sed -n 's/^project(TindrelWAVReporter VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")

fail() { echo "FAILED: $*"; exit 1; }
# A build without the command-line tool installs neither it nor its man page.
cli_files=("$prefix/bin/wavreport" "$prefix/share/man/man1/wavreport.1")
if [ "$cli" = without-cli ]; then
  for f in "${cli_files[@]}"; do [ ! -e "$f" ] || fail "$f installed by a build without the tool"; done
  case $step in files | versions) echo "SKIPPED: the $step of wavreport (not built: nlohmann/json.hpp was not found)" ;; esac
  cli_files=()
fi

case $step in
files)
  for f in "$libdir/libTindrelWAVReporter.so.$version" "$prefix/include/TindrelWAVReporter.h" \
           "$prefix/include/TindrelWAVReporterVersion.h" ${cli_files[@]+"${cli_files[@]}"} \
           "$libdir/pkgconfig/TindrelWAVReporter.pc" \
           "$libdir/cmake/TindrelWAVReporter/TindrelWAVReporterConfig.cmake" \
           "$libdir/cmake/TindrelWAVReporter/TindrelWAVReporterConfigVersion.cmake"; do
    [ -f "$f" ] || fail "missing $f"
  done
  [ "$(readlink "$libdir/libTindrelWAVReporter.so")" = libTindrelWAVReporter.so.1 ] || fail "so link"
  [ "$(readlink "$libdir/libTindrelWAVReporter.so.1")" = "libTindrelWAVReporter.so.$version" ] || fail "soname link"
  ;;
exports)
  [ "$(nm -D --defined-only "$libdir/libTindrelWAVReporter.so" | awk '{print $3}')" = WAVReports ] \
    || fail "the installed library exports more than WAVReports"
  ;;
find-package)
  cmake -S "$src/tests/package/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
    -DTWR_WANT_VERSION=1.0 >/dev/null
  cmake --build "$work/consumer" >/dev/null
  (cd "$work" && LD_LIBRARY_PATH=$libdir ./consumer/consumer "$wav" report.txt) | grep -qx "TindrelWAVReporter $version"
  grep -q "WAV FILE ANALYSIS REPORT" "$work/report.txt" || fail "no report from the find_package consumer"
  # Same-major compatibility: a newer major version is not offered.
  if cmake -S "$src/tests/package/consumer" -B "$work/consumer2" -DCMAKE_PREFIX_PATH="$prefix" \
       -DTWR_WANT_VERSION=2.0 >/dev/null 2>&1; then fail "version 2.0 was accepted"; fi
  ;;
pkg-config)
  cc -std=c99 -o "$work/consumer" "$src/tests/package/consumer/consumer.c" \
    $(pkg-config --cflags --libs TindrelWAVReporter) -Wl,-rpath,"$libdir"
  (cd "$work" && ./consumer "$wav" report.txt) >/dev/null
  grep -q "WAV FILE ANALYSIS REPORT" "$work/report.txt" || fail "no report from the pkg-config consumer"
  ;;
versions)
  [ "$(pkg-config --modversion TindrelWAVReporter)" = "$version" ] || fail "pkg-config version"
  if [ "$cli" = with-cli ]; then
    [ "$("$prefix/bin/wavreport" --version)" = "wavreport $version" ] || fail "--version"
  fi
  grep -q "#define TWR_VERSION_STRING \"$version\"" "$prefix/include/TindrelWAVReporterVersion.h" || fail "header version"
  grep -q "#define TWR_VERSION_MAJOR ${version%%.*}$" "$prefix/include/TindrelWAVReporterVersion.h" || fail "header major"
  soname=$(objdump -p "$libdir/libTindrelWAVReporter.so" | awk '/SONAME/ {print $2}')
  [ "$soname" = "libTindrelWAVReporter.so.${version%%.*}" ] || fail "soname $soname"
  grep -q "set(PACKAGE_VERSION \"$version\")" "$libdir/cmake/TindrelWAVReporter/TindrelWAVReporterConfigVersion.cmake" \
    || fail "package config version"
  ;;
header-c99)
  cc -std=c99 -pedantic -Werror -Wall -Wextra -c -o "$work/h.o" -I"$prefix/include" "$src/tests/package/header_c99.c"
  ;;
ctypes)
  python3 "$src/tests/package/ctypes_host.py" "$libdir/libTindrelWAVReporter.so" "$wav" "$work/report.txt"
  ;;
*)
  fail "unknown step $step"
  ;;
esac
echo "ok: $step"
