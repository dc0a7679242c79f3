"""What --checksum costs: one large file against the digest tools alone, and a
collection with -j against the digest tools run in parallel followed by the
run without checksums. Wall times are the median of the runs, with the page
cache warm; processor time is user plus system of the run and its children.

usage: checksum_bench.py WAVREPORT MAKE_BENCH_WAV WORKDIR [RUNS [FILES [FILE_MIB]]]
"""

import os
import statistics
import subprocess
import sys
import time


def timed(command, runs):
    """Median wall seconds and median processor seconds of `command`."""
    walls, cpus = [], []
    for _ in range(runs):
        start = time.perf_counter()
        process = subprocess.Popen(command, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        walls.append(time.perf_counter() - start)
        cpus.append(usage.ru_utime + usage.ru_stime)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("failed: " + command)
    return statistics.median(walls), statistics.median(cpus)


def main():
    tool, maker, work = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    files = int(sys.argv[5]) if len(sys.argv) > 5 else 1000
    file_mib = int(sys.argv[6]) if len(sys.argv) > 6 else 10
    jobs = os.cpu_count()
    os.makedirs(work, exist_ok=True)
    big = os.path.join(work, "big.wav")
    if not os.path.exists(big):
        subprocess.run([maker, big, "24", "2", "1024", "music"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run("cat %s > /dev/null" % big, shell=True, check=True)
    plain, _ = timed("%s --jsonl %s" % (tool, big), runs)
    print("1 GiB file, %d runs, medians in seconds" % runs)
    print("  without a checksum: %.3f" % plain)
    for alg, peer in (("sha256", "sha256sum"), ("md5", "md5sum"), ("xxh128", "xxhsum -H2")):
        own, _ = timed("%s --jsonl --checksum %s %s" % (tool, alg, big), runs)
        alone, _ = timed("%s %s" % (peer, big), runs)
        print("  --checksum %-6s %.3f   %s alone %.3f   ratio to it %.2f, to the run without %.2f"
              % (alg, own, peer, alone, own / alone, own / plain))
    os.remove(big)

    tree = os.path.join(work, "tree")
    listing = os.path.join(work, "list.txt")
    if not os.path.exists(listing):
        subprocess.run([maker, "--tree", tree, str(files), str(file_mib * 1024)], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run("find %s -name '*.wav' | sort > %s" % (tree, listing), shell=True, check=True)
    subprocess.run("xargs cat < %s > /dev/null" % listing, shell=True, check=True)
    out = os.path.join(work, "out.jsonl")
    peers, peers_cpu = timed("xargs -P %d -n 20 sha256sum < %s" % (jobs, listing), runs)
    without, without_cpu = timed("%s --jsonl -o %s --files-from %s" % (tool, out, listing), runs)
    both, both_cpu = timed("%s --jsonl -o %s --files-from %s --checksum sha256" % (tool, out, listing), runs)
    print("%d files of %d MiB, -j %d, %d runs, medians in seconds (processor seconds)" % (files, file_mib, jobs, runs))
    print("  xargs -P %d sha256sum: %.3f (%.2f); the run without: %.3f (%.2f)"
          % (jobs, peers, peers_cpu, without, without_cpu))
    print("  --jsonl --checksum sha256: %.3f (%.2f); %.2fx faster than both, %.2fx their processor time"
          % (both, both_cpu, (peers + without) / both, both_cpu / (peers_cpu + without_cpu)))


main()
