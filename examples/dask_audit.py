#!/usr/bin/env python3
"""Audits a collection on a Dask cluster: the path list is cut into shards
(dask.bag.read_text), each task runs `wavreport --jsonl -0 --files-from -`
on its shard, and the lines come back, in list order, into one JSON Lines
file, or a Parquet file when OUT ends in .parquet (needs pandas and pyarrow).

    find /archive -name '*.wav' > paths.txt
    python3 examples/dask_audit.py paths.txt audit.jsonl                 # a local cluster
    python3 examples/dask_audit.py --scheduler tcp://head:8786 paths.txt audit.jsonl

Without --scheduler it starts a local cluster of --workers processes on the
loopback interface. The workers need wavreport on their PATH (or --wavreport)
and the recordings at the same paths. A list made with `find -print0` needs
-0. Needs Debian's python3-dask and python3-distributed."""

import argparse
import json
import os
import subprocess
import sys

import dask.bag
from dask.distributed import Client, LocalCluster


def audit_shard(lines, wavreport, jobs, separator):
    """Runs wavreport on one shard of the list; returns its JSON lines."""
    paths = [line.rstrip(separator) for line in lines]
    if separator == "\n":
        paths = [p[:-1] if p.endswith("\r") else p for p in paths]
    feed = b"".join(os.fsencode(p) + b"\0" for p in paths if p)
    done = subprocess.run([wavreport, "--jsonl", "-q", "-j", str(jobs), "-0", "--files-from", "-"],
                          input=feed, capture_output=True, check=False)
    # 1 means some file failed: its line says why, like any other line.
    if done.returncode not in (0, 1):
        raise RuntimeError("wavreport exited %d: %s" % (done.returncode, done.stderr.decode(errors="replace")))
    return done.stdout.decode("utf-8").splitlines(keepends=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("list", help="the path list, one path a line (or NUL-separated with -0)")
    ap.add_argument("out", help="the JSON Lines file to write (.parquet: a Parquet file)")
    ap.add_argument("--scheduler", help="address of a running Dask scheduler, e.g. tcp://head:8786")
    ap.add_argument("--workers", type=int, default=os.cpu_count(), help="local cluster: worker processes")
    ap.add_argument("--shard-bytes", type=int, default=64 * 1024, help="bytes of the path list per task")
    ap.add_argument("--jobs", type=int, default=1, help="wavreport -j within each task")
    ap.add_argument("--wavreport", default="wavreport")
    ap.add_argument("-0", "--null", action="store_true", help="the list is NUL-separated")
    args = ap.parse_args()
    separator = "\0" if args.null else "\n"

    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None)
        client = Client(cluster)
    try:
        # Paths may hold any bytes but NUL: carry the stray ones through as
        # surrogates, back to bytes in os.fsencode.
        shards = dask.bag.read_text(os.path.abspath(args.list), blocksize=args.shard_bytes,
                                    linedelimiter=separator, errors="surrogateescape")
        results = shards.map_partitions(audit_shard, args.wavreport, args.jobs, separator)
        futures = client.compute(results.to_delayed())
        count = 0
        if args.out.endswith(".parquet"):
            import pandas  # with pyarrow, for to_parquet
            rows = [json.loads(line) for future in futures for line in future.result()]
            pandas.DataFrame(rows).to_parquet(args.out)
            count = len(rows)
        else:
            with open(args.out, "w", encoding="utf-8", newline="\n") as out:
                # In list order, each shard written as soon as those before it are.
                for future in futures:
                    lines = future.result()
                    out.writelines(lines)
                    count += len(lines)
                    future.release()
        print("%d files audited into %s" % (count, args.out), file=sys.stderr)
    finally:
        client.close()
        if cluster:
            cluster.close()


if __name__ == "__main__":
    main()
