#!/usr/bin/env python3
"""Reprocesses measurements on a Dask cluster with Dulo's Python module.

    examples/dask_batch.py PATH... --out results.jsonl [--processing Dulo|None|Original]
                           [--scheduler tcp://HOST:8786 | --workers N]

Finds the measurements under the files and folders given: each WinRiver II measurement file
(*.mmt, with its PD0 files), each folder of RiverSurveyor Live exports (its *.mat files; the
moving-bed tests beside them, Loop*.mat and SMBA*.mat, are found by Dulo itself), each
measurement saved by Dulo (*_Dulo.mat). Each measurement is loaded and summarised on a worker of
the cluster: a cluster of N single-threaded workers on this machine by default, or the cluster
whose scheduler is given. One JSON line per measurement is written to --out as its result
arrives, as `dulo-cli batch` writes them: "path", "status" ("ok" or "error"), "error" (Dulo's
message), "elapsed_s", then the fields of `dulo-cli summary --json`. A table of the results
follows on standard output. The exit status is 1 when a measurement failed.

Every worker needs Dulo's Python module: Debian's python3-numpy (with python3-dask and
python3-distributed to be a worker) and the built module's folder on PYTHONPATH. Paths must
name the same files on the workers as here (a shared file system).
"""

import argparse
import json
import os
import sys
import time


def find_measurements(paths):
    """(path, files) of every measurement under `paths`, by path; absolute paths throughout."""
    found = {}
    exports = {}  # folder -> RiverSurveyor Live exports in it

    def consider(file):
        name = os.path.basename(file).lower()
        if name.endswith(".mmt") or name.endswith("_dulo.mat"):
            found[file] = [file]
        elif name.endswith(".mat") and not name.startswith(("loop", "smba")):
            exports.setdefault(os.path.dirname(file), []).append(file)

    for given in paths:
        given = os.path.abspath(given)
        if os.path.isdir(given):
            for folder, _, files in os.walk(given):
                for f in files:
                    consider(os.path.join(folder, f))
        else:
            consider(given)
    for folder, files in exports.items():
        found[folder] = sorted(files, key=os.path.basename)
    return sorted(found.items())


def prepare_worker():
    """Why a worker cannot import Dulo's module, or None once it has. Runs on every worker."""
    try:
        import dulo
    except ImportError as e:
        return str(e)
    dulo.tune_allocator_for_large_arrays()  # a worker reads measurement after measurement
    return None


def process(path, files, processing):
    """The JSON line of one measurement. Runs on a worker."""
    import dulo

    start = time.perf_counter()
    try:
        summary = dulo.load(files, processing=processing).summary()
    except Exception as e:  # one measurement that fails is a result, not the end of the batch
        return {"path": path, "status": "error", "error": str(e),
                "elapsed_s": time.perf_counter() - start}
    return {"path": path, "status": "ok", "error": None,
            "elapsed_s": time.perf_counter() - start, **summary}


def table(lines):
    """The results as a pandas table: path, status, mean total discharge, its uncertainty."""
    import pandas as pd

    rows = []
    for line in lines:
        ok = line["status"] == "ok"
        rows.append({
            "path": line["path"],
            "status": line["status"],
            "total Q mean (m3/s)": line["mean"]["total"] if ok else None,
            "uncertainty (%)": (line["uncertainty"] or {}).get("total_95") if ok else None,
        })
    return pd.DataFrame(rows, columns=["path", "status", "total Q mean (m3/s)",
                                       "uncertainty (%)"]).sort_values("path", ignore_index=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("paths", nargs="+", metavar="PATH", help="measurement files and folders")
    parser.add_argument("--out", required=True, metavar="RESULTS.jsonl",
                        help="the file of JSON lines to write")
    parser.add_argument("--processing", choices=["Dulo", "None", "Original"],
                        help="Dulo's processing, none, or the acquisition program's (default: "
                             "Dulo's for instrument files, as saved for a saved measurement)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="the scheduler of a running cluster, e.g. tcp://host:8786")
    where.add_argument("--workers", type=int, default=os.cpu_count() or 1, metavar="N",
                       help="workers of the cluster started on this machine (default: cores)")
    args = parser.parse_args()

    from dask.distributed import Client, LocalCluster, as_completed

    measurements = find_measurements(args.paths)
    if not measurements:
        sys.exit("dask_batch: no measurement found")

    if args.scheduler:
        cluster, client = None, Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1,
                               dashboard_address=None)
        client = Client(cluster)
    start = time.perf_counter()
    lines = []
    try:
        for worker, problem in client.run(prepare_worker).items():
            if problem:
                sys.exit(f"dask_batch: worker {worker}: {problem} (is the module on its PYTHONPATH?)")
        futures = [client.submit(process, path, files, args.processing, pure=False)
                   for path, files in measurements]
        with open(args.out, "w", encoding="utf-8") as out:
            for _, line in as_completed(futures, with_results=True):
                out.write(json.dumps(line, ensure_ascii=False) + "\n")
                out.flush()
                lines.append(line)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    print(table(lines).to_string(index=False))
    failed = sum(line["status"] != "ok" for line in lines)
    print(f"{len(lines) - failed} ok, {failed} failed, {time.perf_counter() - start:.1f} s",
          file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
