#!/usr/bin/env python3
"""Loading and summarising a measurement: the Python module against dulo-cli.

    /usr/bin/python3 bench/python_vs_cli.py [BUILD] [--runs N] [FILE...]

BUILD is the build folder (default: build; a Release build is the one to judge). Each figure is
the median of N runs (default 21) of, for the files given (default: the bundled example):

- cli: `dulo-cli summary --json FILE...`, a process of its own, start included;
- cli start: `dulo-cli version`, the start of the process alone, so that cli - cli start is the
  command line's own work;
- module: dulo.load(FILE...).summary() in this interpreter, the module imported once;
- module process: a fresh interpreter importing the module and doing the same, start included.

The module's cost over the command line's is module / cli - 1.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def median_seconds(runs, f):
    f()  # warm the caches once
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("files", nargs="*",
                        default=[str(ROOT / "examples" / "virtual_river" / "virtual_river.mmt")])
    args = parser.parse_args()
    build = Path(args.build).resolve()
    cli = build / "bin" / "dulo-cli"
    sys.path.insert(0, str(build / "python"))
    import dulo

    files = args.files if len(args.files) > 1 else args.files[0]

    def run(command, env=None):
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, env=env)

    env = dict(os.environ, PYTHONPATH=str(build / "python"))
    one_process = f"import dulo; dulo.load({files!r}).summary()"
    figures = {
        "cli": median_seconds(args.runs, lambda: run([cli, "summary", "--json", *args.files])),
        "cli start": median_seconds(args.runs, lambda: run([cli, "version"])),
        "module": median_seconds(args.runs, lambda: dulo.load(files).summary()),
        "module process": median_seconds(
            args.runs, lambda: run([sys.executable, "-c", one_process], env)),
    }
    print(f"{', '.join(map(str, args.files))}: median of {args.runs} runs, {build}")
    for name, seconds in figures.items():
        print(f"  {name:<16}{seconds * 1000:9.2f} ms")
    print(f"  {'cli own work':<16}{(figures['cli'] - figures['cli start']) * 1000:9.2f} ms")
    print(f"  module over cli: {(figures['module'] / figures['cli'] - 1) * 100:+.1f} % "
          f"(over the cli's own work: "
          f"{(figures['module'] / (figures['cli'] - figures['cli start']) - 1) * 100:+.1f} %)")


if __name__ == "__main__":
    main()
