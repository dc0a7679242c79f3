#!/usr/bin/env bash
# Cross-builds the Windows DLL for x86-64 and i686 with mingw-w64, checks both
# export tables and version records, runs the host program against the
# x86-64 DLL under wine, and gives the x86-64 command-line tool a smoke test
# there. Skips, saying so, when the tools are missing.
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
  # A folder configured before (by the README's command) keeps its generator.
  generator=(-G Ninja)
  [ -f "$dir/CMakeCache.txt" ] && generator=()
  cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-w64-$arch.cmake" >/dev/null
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

# The command-line tool under wine: what its options, folders, "-" as OUTPUT,
# the guard of recordings and the refusal of devices do on Windows.
exe=$PWD/build-win-x86_64/wavreport.exe
if [ -f "$exe" ]; then
  cli=$work/cli
  mkdir -p "$cli/tree/sub"
  for f in in.wav b.wav rec.wav tree/a.wave tree/sub/Take.WAV; do cp examples/chord.wav "$cli/$f"; done
  (cd "$cli" && "$OLDPWD/$linux_build/wavreport" in.wav linux.txt >/dev/null)
  run_exe() {  # run_exe ARGS...: sets $status; the streams go to out.log and err.log, without \r
    status=0
    (cd "$cli" && wine "$exe" "$@" >out.raw 2>err.raw) || status=$?
    tr -d '\r' <"$cli/out.raw" >"$cli/out.log"
    tr -d '\r' <"$cli/err.raw" >"$cli/err.log"
  }
  said() { grep -qxF "$1" "$cli/$2.log"; }  # said LINE out|err
  ended() { [ "$status" = "$1" ] && said "$2" "$3"; }  # ended STATUS LINE out|err

  run_exe -quiet in.wav out.txt
  check "wavreport.exe: -quiet is refused as a usage error" test "$status" = 2 -a ! -e "$cli/out.txt"
  run_exe --quiet=no in.wav out.txt
  check "wavreport.exe: --quiet=no is refused as a usage error" test "$status" = 2 -a ! -e "$cli/out.txt"
  run_exe -qd in.wav b.wav
  check "wavreport.exe: -qd in.wav b.wav is a usage error" said "wavreport: 'in.wav' is not a folder" err
  check "wavreport.exe: -qd in.wav b.wav leaves b.wav as it was" cmp -s "$cli/b.wav" examples/chord.wav
  run_exe -qj2 --directory=combined in.wav
  check "wavreport.exe: -qj2 --directory=DIR" test "$status" = 0 -a -f "$cli/combined/in.txt"

  run_exe -d out tree
  check "wavreport.exe: a folder as input" test "$status" = 0
  check "wavreport.exe: reports keep the folder's layout" test -f "$cli/out/a.txt" -a -f "$cli/out/sub/Take.txt"
  check "wavreport.exe: the folder's files in order" \
    test "$(grep -o '[a-zA-Z]*\.txt$' "$cli/out.log" | tr '\n' ' ')" = "a.txt Take.txt "

  run_exe in.wav -
  check "wavreport.exe: '-' as OUTPUT writes the report to standard output" \
    sh -c "[ '$status' = 0 ] && cmp -s '$cli/out.log' '$cli/linux.txt' && [ ! -s '$cli/err.log' ]"

  run_exe in.wav rec.wav
  check "wavreport.exe: a recording as OUTPUT is refused" \
    sh -c "[ '$status' = 1 ] && grep -qxF \"Error: Output file 'rec.wav' is a WAV file; not replacing it\" '$cli/err.log'"
  check "wavreport.exe: the recording is left as it was" cmp -s "$cli/rec.wav" examples/chord.wav

  run_exe NUL nul.txt
  check "wavreport.exe: NUL as input is refused" \
    sh -c "[ '$status' = 1 ] && grep -qxF \"Error: Could not open file 'NUL'\" '$cli/err.log'"

  # Lists, reports renamed into place (over the earlier ones too), JSON Lines resumed.
  printf 'in.wav\r\nb.wav\r\n' >"$cli/list.txt"
  run_exe -q -d listed --files-from list.txt
  check "wavreport.exe: -d --files-from with CRLF lines" test "$status" = 0 -a -f "$cli/listed/in.txt" -a -f "$cli/listed/b.txt"
  same_report() { tr -d '\r' <"$1" | cmp -s - "$2"; }  # same_report WINDOWS-REPORT LINUX-REPORT
  check "wavreport.exe: a listed report as Linux writes it" same_report "$cli/listed/in.txt" "$cli/linux.txt"
  (cd "$cli" && "$OLDPWD/$linux_build/wavreport" b.wav linux-b.txt >/dev/null)
  echo stale >"$cli/listed/b.txt"
  run_exe -q -d listed --files-from list.txt
  check "wavreport.exe: a report renamed over an earlier one" same_report "$cli/listed/b.txt" "$cli/linux-b.txt"
  check "wavreport.exe: no temporary file left" test -z "$(ls -A "$cli/listed" | grep -v '^[a-z]*\.txt$')"
  printf 'in.wav\0b.wav\0' >"$cli/list.nul"
  run_exe --jsonl -o lines.jsonl -0 --files-from list.nul
  check "wavreport.exe: --jsonl -0 writes a line per input" test "$status" = 0 -a "$(wc -l <"$cli/lines.jsonl")" = 2
  head -c 100 "$cli/lines.jsonl" >"$cli/torn.jsonl"
  run_exe --jsonl -o torn.jsonl --skip-existing -0 --files-from list.nul
  check "wavreport.exe: --skip-existing rewrites a torn line" cmp -s "$cli/torn.jsonl" "$cli/lines.jsonl"

  # The null device, in any spelling, is written in place as /dev/null is on
  # Linux: nothing is made beside it, and the run's own outcome stands (a
  # failed check: 3). As a report folder it is a usage error.
  for form in --json --csv --jsonl; do
    for name in NUL nul '\\.\NUL'; do
      run_exe -q "$form" -o "$name" --check peak=-60 in.wav b.wav
      check "wavreport.exe: $form -o $name writes to the null device" \
        ended 3 "b.wav: check failed: peak (-3.65 dBFS)" err
      check "wavreport.exe: $form -o $name leaves no file" test -z "$(ls -A "$cli" | grep -iE '^nul|\.tmp$')"
    done
  done
  run_exe in.wav nul
  check "wavreport.exe: a report to nul" test "$status" = 0 -a -z "$(ls -A "$cli" | grep -iE '^nul|\.tmp$')"
  for name in NUL nul '\\.\NUL'; do
    run_exe -q -d "$name" in.wav
    check "wavreport.exe: -d $name is a usage error" ended 2 "wavreport: '$name' is not a folder" err
  done

  # The machine-readable forms over several files at the default -j, again
  # and again: each run exits as it should, leaves no temporary file, and
  # writes what a run on one thread writes (threads that exit must not take
  # the process down after the work is done).
  batch=$cli/batch
  mkdir -p "$batch"
  files=()
  for i in 1 2 3 4 5 6 7; do cp examples/chord.wav "$batch/take$i.wav"; files+=("batch/take$i.wav"); done
  for form in json csv jsonl; do
    run_exe -q -j 1 "--$form" -o "batch/one.$form" --check clipping "${files[@]}"
    check "wavreport.exe: --$form -o on one thread" test "$status" = 0
    bad=0
    for run in 1 2 3 4 5 6 7 8 9 10; do
      run_exe "--$form" -o "batch/many.$form" --check clipping "${files[@]}"
      if [ "$status" != 0 ] || ! said "Analysis complete! Report written to: batch/many.$form" out ||
         grep -q 'Unhandled' "$cli/out.log" "$cli/err.log" || ! cmp -s "$batch/one.$form" "$batch/many.$form" ||
         [ -n "$(ls -A "$batch" | grep '\.tmp$')" ]; then
        bad=$((bad + 1))
        rm -f "$batch"/.*.tmp
      fi
    done
    check "wavreport.exe: --$form -o at the default -j, 10 runs whole ($bad not)" test "$bad" = 0
  done

  # Line ends of the machine-readable forms: LF on Windows as on Linux, to a
  # new file, over an earlier one (a temporary renamed over it) and to
  # standard output, byte for byte what the Linux build writes.
  linux_exe=$(realpath "$linux_build/wavreport")
  lf_only() { [ "$status" = 0 ] && [ -s "$1" ] && ! LC_ALL=C grep -q $'\r' "$1"; }  # lf_only FILE: written whole, no CR
  for form in json jsonl csv; do
    (cd "$cli" && "$linux_exe" -q -j 1 "--$form" in.wav b.wav >"linux-lf.$form")
    rm -f "$cli/lf.$form"
    for target in "a new -o FILE" "-o over a file" "standard output"; do
      if [ "$target" = "standard output" ]; then
        run_exe -q -j 1 "--$form" in.wav b.wav
        written=$cli/out.raw
      else
        run_exe -q -j 1 "--$form" -o "lf.$form" in.wav b.wav
        written=$cli/lf.$form
      fi
      check "wavreport.exe: --$form to $target ends its lines with LF alone" lf_only "$written"
      check "wavreport.exe: --$form to $target is the Linux build's bytes" cmp -s "$written" "$cli/linux-lf.$form"
    done
  done

  # Names beyond ASCII and beyond the ANSI code page (1252 here), as direct
  # inputs, in a folder, in lists, under -d and resumed. Wine hands a
  # program's arguments and file names over from the Unix locale, so these
  # runs are made in UTF-8 one; each path written (JSON, JSON Lines, CSV,
  # report names, the console) is the name's UTF-8 bytes.
  if command -v python3 >/dev/null; then
    names=(café.wav cafè.wav cafë.wav 日本.wav 🎵.wav)
    stems=(café cafè cafë 日本 🎵)
    run_utf8() { LC_ALL=C.UTF-8 run_exe "$@"; }
    json_paths() {  # json_paths FILE: the path of each object of a JSON document or of JSON Lines, a line each
      PYTHONIOENCODING=utf-8 python3 -c '
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
objects = json.loads(text) if text.lstrip().startswith("[") else [json.loads(l) for l in text.splitlines() if l.strip()]
print("\n".join(o["path"] for o in objects))' "$1"
    }
    csv_paths() { tail -n +2 "$1" | tr -d '\r' | cut -d, -f1 | uniq; }  # a row per channel
    listed() { printf '%s\n' "$@"; }
    mkdir -p "$cli/uni/sub"
    for n in "${names[@]}"; do
      cp examples/chord.wav "$cli/$n"
      cp examples/chord.wav "$cli/uni/sub/$n"
      (cd "$cli" && LC_ALL=C.UTF-8 "$OLDPWD/$linux_build/wavreport" "$n" "linux-$n.txt" >/dev/null)
      # Older than any report: the Windows build reads file times to the second,
      # and a report of the same second as its input is not taken as current.
      touch -d '1 hour ago' "$cli/$n" "$cli/uni/sub/$n"
    done
    sorted_names=$(listed "${names[@]}" | LC_ALL=C sort)

    run_utf8 --json -o direct.json "${names[@]}"
    check "wavreport.exe: non-ASCII names as direct inputs" test "$status" = 0
    check "wavreport.exe: --json paths are the names' UTF-8 bytes" \
      test "$(json_paths "$cli/direct.json")" = "$(listed "${names[@]}")"
    run_utf8 --csv -o direct.csv "${names[@]}"
    check "wavreport.exe: --csv paths are the names' UTF-8 bytes" \
      test "$status" = 0 -a "$(csv_paths "$cli/direct.csv")" = "$(listed "${names[@]}")"

    run_utf8 --jsonl -o folder.jsonl uni
    check "wavreport.exe: every non-ASCII name in a folder input" \
      test "$status" = 0 -a "$(json_paths "$cli/folder.jsonl")" = "$(sed 's/^/uni\\sub\\/' <<<"$sorted_names")"

    listed "${names[@]}" >"$cli/utf8.list"
    printf '\xef\xbb\xbf' | cat - "$cli/utf8.list" | sed 's/$/\r/' >"$cli/utf8-bom.list"
    for list in utf8.list utf8-bom.list; do
      run_utf8 --csv -o listed.csv --files-from "$list"
      check "wavreport.exe: non-ASCII names in a UTF-8 list ($list)" \
        test "$status" = 0 -a "$(csv_paths "$cli/listed.csv")" = "$(listed "${names[@]}")"
    done

    run_utf8 -d unireports "${names[@]}"
    check "wavreport.exe: -d with non-ASCII names" test "$status" = 0
    for i in "${!names[@]}"; do
      check "wavreport.exe: -d names ${names[$i]}'s report ${stems[$i]}.txt, as Linux writes it" \
        same_report "$cli/unireports/${stems[$i]}.txt" "$cli/linux-${names[$i]}.txt"
      check "wavreport.exe: the console names ${stems[$i]}.txt in UTF-8" \
        said "Analysis complete! Report written to: unireports\\${stems[$i]}.txt" out
    done
    check "wavreport.exe: -d writes no other name" test "$(ls "$cli/unireports" | LC_ALL=C sort)" = \
      "$(for s in "${stems[@]}"; do echo "$s.txt"; done | LC_ALL=C sort)"
    run_utf8 -d unireports --skip-existing "${names[@]}"
    check "wavreport.exe: -d --skip-existing finds the non-ASCII reports" \
      ended 0 "wavreport: ${#names[@]} inputs skipped, already done" err
    run_utf8 -d unitree uni
    run_utf8 -d unitree --skip-existing uni
    check "wavreport.exe: -d --skip-existing over a folder of non-ASCII names" \
      ended 0 "wavreport: ${#names[@]} inputs skipped, already done" err
    check "wavreport.exe: the folder's reports under their UTF-8 names" \
      test "$(ls "$cli/unitree/sub" | LC_ALL=C sort)" = "$(for s in "${stems[@]}"; do echo "$s.txt"; done | LC_ALL=C sort)"

    run_utf8 --jsonl -o resumed.jsonl "${names[0]}"
    run_utf8 --jsonl -o resumed.jsonl --skip-existing "${names[@]}"
    check "wavreport.exe: --jsonl --skip-existing skips only the name done" \
      ended 0 "wavreport: 1 input skipped, already done" err
    check "wavreport.exe: --jsonl --skip-existing: a line for every name" \
      test "$(json_paths "$cli/resumed.jsonl")" = "$(listed "${names[@]}")"
  else
    echo "SKIPPED: the non-ASCII names of wavreport.exe (python3 is missing)"
  fi

  check "wavreport.exe: JSON, JSON Lines and CSV figures as Linux gives them" tests/windows/compare_figures.sh "$linux_build/wavreport" "$exe"
else
  echo "SKIPPED: the smoke test of wavreport.exe (not built: nlohmann/json.hpp was not found)"
fi

echo "windows: $failures failed"
[ "$failures" -eq 0 ]
