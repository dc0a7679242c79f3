"""What --checksum costs: one large file against the digest tools alone and
the run without a checksum, and a collection with -j against the digest tool
run in parallel followed by the run without checksums. Each round runs every
command once, in turn, so that a change in the machine's load falls on all of
them alike; the page cache is warm. Wall times and processor times (user plus
system of the run and its children) are given as the minimum and the median
of the rounds, with the ratios of the medians and of the minimums. Figures
only: the bounds are read off them.

usage: checksum_bench.py WAVREPORT MAKE_BENCH_WAV WORKDIR [ROUNDS [FILES [FILE_MIB]]]
"""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_bench import processor  # noqa: E402


def load():
    return "load average %.1f %.1f %.1f" % os.getloadavg()


def run_once(command):
    """Wall seconds and processor seconds of one run of `command`."""
    start = time.perf_counter()
    process = subprocess.Popen(command, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + command)
    return wall, usage.ru_utime + usage.ru_stime


def interleaved(commands, rounds):
    """{name: ([walls], [cpus])}, every command run once a round, in turn."""
    times = {name: ([], []) for name, _ in commands}
    for _ in range(rounds):
        for name, command in commands:
            wall, cpu = run_once(command)
            times[name][0].append(wall)
            times[name][1].append(cpu)
    return times


def figure(values):
    return "%.3f min, %.3f median" % (min(values), statistics.median(values))


def ratio(times, a, b, index=0):
    """a over b: of the medians, and of the minimums."""
    x, y = times[a][index], times[b][index]
    return "%.2f (medians), %.2f (minimums)" % (statistics.median(x) / statistics.median(y), min(x) / min(y))


def main():
    tool, maker, work = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    files = int(sys.argv[5]) if len(sys.argv) > 5 else 1000
    file_mib = int(sys.argv[6]) if len(sys.argv) > 6 else 10
    jobs = os.cpu_count()
    print("processor: %s; %s" % (processor(), load()))
    os.makedirs(work, exist_ok=True)
    big = os.path.join(work, "big.wav")
    if not os.path.exists(big):
        subprocess.run([maker, big, "24", "2", "1024", "music"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run("cat %s > /dev/null" % big, shell=True, check=True)
    peers = (("sha256", "sha256sum"), ("md5", "md5sum"), ("xxh128", "xxhsum -H2"))
    commands = [("without", "%s --jsonl %s" % (tool, big))]
    for alg, peer in peers:
        commands.append((alg, "%s --jsonl --checksum %s %s" % (tool, alg, big)))
        commands.append((peer, "%s %s" % (peer, big)))
    times = interleaved(commands, rounds)
    print("1 GiB file (24-bit stereo), %d rounds, wall seconds" % rounds)
    print("  without a checksum: %s" % figure(times["without"][0]))
    for alg, peer in peers:
        print("  --checksum %-6s %s; %s alone %s" % (alg, figure(times[alg][0]), peer, figure(times[peer][0])))
        print("    ratio to %s %s; to the run without %s" % (peer, ratio(times, alg, peer), ratio(times, alg, "without")))
    print("  (%s)" % load())
    os.remove(big)

    tree = os.path.join(work, "tree")
    listing = os.path.join(work, "list.txt")
    if not os.path.exists(listing):
        subprocess.run([maker, "--tree", tree, str(files), str(file_mib * 1024)], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run("find %s -name '*.wav' | sort > %s" % (tree, listing), shell=True, check=True)
    subprocess.run("xargs cat < %s > /dev/null" % listing, shell=True, check=True)
    out = os.path.join(work, "out.jsonl")
    commands = [
        ("peers", "xargs -P %d -n 20 sha256sum < %s" % (jobs, listing)),
        ("without", "%s --jsonl -o %s --files-from %s" % (tool, out, listing)),
        ("with", "%s --jsonl -o %s --files-from %s --checksum sha256" % (tool, out, listing)),
    ]
    times = interleaved(commands, rounds)
    # The peers' way is two runs one after the other: their sums, round by round.
    times["both"] = tuple([p + w for p, w in zip(times["peers"][j], times["without"][j])] for j in (0, 1))
    print("%d files of %d MiB, -j %d, %d rounds, wall seconds (processor seconds)" % (files, file_mib, jobs, rounds))
    for name, label in (("peers", "xargs -P %d sha256sum" % jobs), ("without", "the run without"),
                        ("both", "the two together"), ("with", "--jsonl --checksum sha256")):
        print("  %-26s %s (%s)" % (label + ":", figure(times[name][0]), figure(times[name][1])))
    print("  the two together over --checksum sha256: %s; processor time of --checksum over theirs: %s"
          % (ratio(times, "both", "with"), ratio(times, "with", "both", 1)))
    print("  (%s)" % load())


main()
