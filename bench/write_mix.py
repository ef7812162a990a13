#!/usr/bin/env python3
"""Writes the benchmark mix's parts, and the mix itself, into a folder.

    python3 bench/write_mix.py DIR        # DIR/headers ... DIR/random, DIR/mix

The parts are those bench/run_bench.py times (see its docstring); this lets
other benchmarks, such as the in-process one, run on the same bytes.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench  # noqa: E402


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: write_mix.py DIR")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    parts, _ = run_bench.build_mix(1)
    for name, data in list(parts.items()) + [("mix", b"".join(parts.values()))]:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes", file=sys.stderr)


if __name__ == "__main__":
    main()
