#!/usr/bin/env bash
# The machine-readable figures of the Windows build, run under wine, against
# the Linux build's on the same files: the JSON document, the JSON Lines and
# the CSV must be the same bytes, line ends too (LF on both). Hundreds of
# decibel figures, of every sample encoding, so that a logarithm a unit in the
# last place apart shows.
# The loudness too, which every build measures with its own meter.
#
# usage: tests/windows/compare_figures.sh LINUX-WAVREPORT WINDOWS-WAVREPORT-EXE
set -euo pipefail
linux=$(realpath "$1")
exe=$(realpath "$2")
for tool in wine python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: comparing the figures needs $tool"
    exit 0
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$work/wineprefix} WINEDLLOVERRIDES="mscoree,mshtml="

# Noise and tones at levels of their own per channel, in every encoding the
# figures read, and a file of a stream's placeholder sizes.
python3 - "$work" <<'EOF'
import math, random, struct, sys
work = sys.argv[1]
rng = random.Random(27)

def write(name, channels, rate, bits, code, frames, value, placeholder=False):
    width = bits // 8
    body = bytearray()
    for n in range(frames):
        for c in range(channels):
            v = value(n, c)
            if code == 3:
                body += struct.pack("<f" if bits == 32 else "<d", v)
            else:
                full = 1 << (bits - 1)
                q = max(-full, min(full - 1, round(v * full)))
                if bits == 8:
                    q += 128
                body += (q & ((1 << bits) - 1)).to_bytes(width, "little")
    fmt = struct.pack("<HHIIHH", code, channels, rate, rate * channels * width, channels * width, bits)
    size = 0xFFFFFFFF if placeholder else len(body)
    riff = 0xFFFFFFFF if placeholder else 4 + 8 + len(fmt) + 8 + len(body)
    with open("%s/%s" % (work, name), "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", riff) + b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt +
                b"data" + struct.pack("<I", size) + body)

encodings = [(8, 1), (16, 1), (24, 1), (32, 1), (32, 3), (64, 3)]
for i in range(30):
    bits, code = encodings[i % len(encodings)]
    channels = 1 + i % 8
    levels = [10 ** (rng.uniform(-70, 0) / 20) for _ in range(channels)]
    freqs = [rng.uniform(50, 5000) for _ in range(channels)]
    noisy = i % 2 == 0
    def value(n, c):
        tone = math.sin(2 * math.pi * freqs[c] * n / 8000)
        return levels[c] * (rng.gauss(0, 0.3) if noisy else tone)
    write("take%02d.wav" % i, channels, 8000, bits, code, 400 + 37 * i, value, placeholder=i == 7)
EOF
cp "$(dirname "$0")/../../examples/chord.wav" "$work/chord.wav"

failures=0
compare() {  # compare NAME OPTION...: the Linux and the Windows output of OPTION... on every file
  local name=$1
  shift
  (cd "$work" && "$linux" "$@" -o "linux.$name" ./*.wav 2>/dev/null) || true
  (cd "$work" && wine "$exe" "$@" -o "windows.$name" ./*.wav 2>/dev/null) || true
  if [ -s "$work/linux.$name" ] && cmp -s "$work/linux.$name" "$work/windows.$name"; then
    echo "ok: $name figures of the Windows build are Linux's"
  else
    echo "FAILED: $name figures of the Windows build differ from Linux's:"
    diff "$work/linux.$name" "$work/windows.$name" | cat -A | head -20 || true
    failures=$((failures + 1))
  fi
}
# One file at a time: under wine a batch on many threads now and then
# faults in a worker, a fault of its own, which this comparison leaves alone.
compare json --json -j 1
compare jsonl --jsonl -j 1
compare csv --csv -j 1
compare loudness --json --loudness -j 1
[ "$failures" -eq 0 ]
