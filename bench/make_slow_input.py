#!/usr/bin/env python3
"""Writes an input on which the encoder is at its slowest per byte.

The input is a sequence of blocks, each a run of one byte value followed by
a two-byte counter that goes up from block to block:

    aaaaaaaaaaaaaaa 62 62 | aaaaaaaaaaaaaaa 62 63 | aaaaaaaaaaaaaaa 62 64 | ...

The run is F - 3 bytes long, so the strings that start in one block share
nearly F bytes with those of the blocks before and differ only in the
counter; a match is always found but is never long enough to end the search
early.  As the counter only grows, every new string is larger than all those
already in its tree and is inserted at the bottom of one long right-hand
chain: the trees degenerate into lists as long as the window holds blocks,
and each step down one compares almost F bytes.  The counter's digits stay
above the run's byte value, so the strings that start inside a run are
ordered the same way.

Usage: make_slow_input.py PROFILE SIZE OUTPUT
  PROFILE  2k or 4k (the run length follows the profile's longest match)
  SIZE     bytes to write
The output depends on nothing but the arguments.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from profiles import PROFILES  # noqa: E402

LONGEST_MATCH = {name: profile["max_match"] for name, profile in PROFILES.items()}
RUN_BYTE = ord("a")
DIGITS = range(RUN_BYTE + 1, 256)  # every digit sorts above the run byte


def slow_input(profile: str, size: int) -> bytes:
    run = bytes([RUN_BYTE]) * (LONGEST_MATCH[profile] - 3)
    base = len(DIGITS)
    out = bytearray()
    k = 0
    while len(out) < size:
        n = k % (base * base)
        out += run + bytes([DIGITS[n // base], DIGITS[n % base]])
        k += 1
    return bytes(out[:size])


def main() -> int:
    if len(sys.argv) != 4 or sys.argv[1] not in LONGEST_MATCH:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[3], "wb") as f:
        f.write(slow_input(sys.argv[1], int(sys.argv[2])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
