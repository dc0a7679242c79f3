"""What reading standard input costs: `cat big.wav | wavreport --json -`
against `cat big.wav | cat > /dev/null` on a 1 GiB 16-bit stereo file in the
page cache, in interleaved rounds. Prints the minimum and median wall
seconds of each, their ratio, the peak memory of the stream's run and the
processor; it never fails on speed.

usage: pipe_bench.py [--build DIR] [--rounds N] [--mib MIB] [--dir DIR] [-- EXTRA OPTIONS...]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_bench import processor, run  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--mib", type=int, default=1024)
    ap.add_argument("--dir", default=None, help="where to write the file (default: a temporary folder)")
    ap.add_argument("extra", nargs="*", help="more options of the stream's run (after --), e.g. --checksum sha256")
    args = ap.parse_args()
    wavreport = os.path.abspath(os.path.join(args.build, "wavreport"))
    maker = os.path.abspath(os.path.join(args.build, "make_bench_wav"))
    with tempfile.TemporaryDirectory(dir=args.dir) as work:
        big = os.path.join(work, "big.wav")
        subprocess.run([maker, big, "16", "2", str(args.mib)], check=True, stdout=subprocess.DEVNULL)
        options = " ".join(args.extra)
        commands = {
            "cat | cat": ["sh", "-c", 'cat "$1" | cat > /dev/null', "sh", big],
            "cat | wavreport --json -": ["sh", "-c", 'cat "$1" | "$2" --json %s - > /dev/null 2>&1' % options,
                                         "sh", big, wavreport],
        }
        # The file into the page cache, then the rounds, each command in turn.
        run(commands["cat | cat"])
        walls = {name: [] for name in commands}
        peaks = {name: 0 for name in commands}
        for _ in range(args.rounds):
            for name, cmd in commands.items():
                wall, peak, code, _ = run(cmd)
                if code != 0:
                    print("%s exited with %d" % (name, code))
                walls[name].append(wall)
                peaks[name] = max(peaks[name], peak)
    print("processor: %s" % processor())
    print("file: %d MiB of 16-bit stereo, %d interleaved rounds" % (args.mib, args.rounds))
    for name, times in walls.items():
        print("%-26s min %.3f s  median %.3f s  peak %d KiB" % (name, min(times), statistics.median(times), peaks[name]))
    base, stream = walls["cat | cat"], walls["cat | wavreport --json -"]
    print("ratio: min %.2f, median %.2f" % (min(stream) / min(base), statistics.median(stream) / statistics.median(base)))


if __name__ == "__main__":
    main()
