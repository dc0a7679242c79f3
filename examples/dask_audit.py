#!/usr/bin/env python3
"""Audits a collection on a Dask cluster: the path list is cut into shards
(dask.bag.read_text), each task calls wavreports.scan on its shard inside
the worker (the library in process: no subprocess, nothing on PATH), and the
records come back, in list order, into one JSON Lines file, the lines
`wavreport --jsonl` writes; or a Parquet file when OUT ends in .parquet
(needs pandas and pyarrow, which Debian 12 does not package: untested here).

    find /archive -name '*.wav' -print0 > paths.list
    .venv/bin/python examples/dask_audit.py -0 paths.list audit.jsonl        # a local cluster
    .venv/bin/python examples/dask_audit.py -0 --scheduler tcp://head:8786 paths.list audit.jsonl

Without --scheduler it starts a local cluster of --workers processes on the
loopback interface. The workers need the package wavreports (see
docs/python.md) and the recordings at the same paths. A list made with
`find -print0` needs -0. Needs Debian's python3-dask and python3-distributed,
so run it with Debian's /usr/bin/python3 or a venv made from it."""

import argparse
import json
import os
import sys

import dask.bag
from dask.distributed import Client, LocalCluster


def audit_shard(lines, jobs, separator):
    """Scans one shard of the list in this worker; returns its JSON lines."""
    import wavreports  # in the worker's process

    paths = [line[:-len(separator)] if line.endswith(separator) else line for line in lines]
    if separator == "\n":
        paths = [p[:-1] if p.endswith("\r") else p for p in paths]
    # The lines wavreport --jsonl writes; a file that fails is a line that says why.
    return list(wavreports.scan([p for p in paths if p], jobs=jobs, jsonl=True))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("list", help="the path list, one path a line (or NUL-separated with -0)")
    ap.add_argument("out", help="the JSON Lines file to write (.parquet: a Parquet file)")
    ap.add_argument("--scheduler", help="address of a running Dask scheduler, e.g. tcp://head:8786")
    ap.add_argument("--workers", type=int, default=os.cpu_count(), help="local cluster: worker processes")
    ap.add_argument("--shard-bytes", type=int, default=64 * 1024, help="bytes of the path list per task")
    ap.add_argument("--jobs", type=int, default=1, help="files measured at once within each task")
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
        # Paths may hold any bytes but NUL: the stray ones travel as
        # surrogates, which wavreports takes back to the same bytes.
        shards = dask.bag.read_text(os.path.abspath(args.list), blocksize=args.shard_bytes,
                                    linedelimiter=separator, errors="surrogateescape")
        results = shards.map_partitions(audit_shard, args.jobs, separator)
        futures = client.compute(results.to_delayed())
        count = 0
        if args.out.endswith(".parquet"):
            import wavreports  # to_frame needs pandas, to_parquet pyarrow
            rows = [json.loads(line) for future in futures for line in future.result()]
            wavreports.to_frame(rows).to_parquet(args.out)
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
