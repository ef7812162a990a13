#!/usr/bin/env python3
"""Compares the encoder's time per byte on the slow input with its time per
byte on text (C++ headers), for both programs.

Usage: slow_input_ratio.py BUILD_DIR [SIZE]
BUILD_DIR holds marvek2k and marvek4k (a Release build); SIZE defaults to
1 MiB.  Each timing is the best of three runs of the explicit form.
"""
import glob
import os
import subprocess
import sys
import tempfile
import time

from make_slow_input import slow_input


def header_text(size: int) -> bytes:
    out = bytearray()
    for path in sorted(glob.glob("/usr/include/c++/*/bits/*.h")) + sorted(glob.glob("/usr/include/*.h")):
        with open(path, "rb") as f:
            out += f.read()
        if len(out) >= size:
            return bytes(out[:size])
    sys.exit("not enough C++ headers for a text sample")


def best_time(program: str, input_path: str, output_path: str) -> float:
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        subprocess.run([program, "e", input_path, output_path], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, check=True)
        best = min(best, time.perf_counter() - start)
    return best


def main() -> int:
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    build = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) == 3 else 1 << 20
    with tempfile.TemporaryDirectory() as work:
        text = os.path.join(work, "text")
        with open(text, "wb") as f:
            f.write(header_text(size))
        for profile in ("2k", "4k"):
            program = os.path.join(build, "marvek" + profile)
            slow = os.path.join(work, "slow_" + profile)
            with open(slow, "wb") as f:
                f.write(slow_input(profile, size))
            out = os.path.join(work, "out")
            t_text = best_time(program, text, out)
            t_slow = best_time(program, slow, out)
            print(f"marvek{profile}: text {t_text * 1e9 / size:.1f} ns/byte, "
                  f"slow input {t_slow * 1e9 / size:.1f} ns/byte, ratio {t_slow / t_text:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
