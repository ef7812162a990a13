"""Compress and restore memory buffers with exactly the programs' bytes.

The two programs marvek2k and marvek4k each write an LZSS format of their
own; this package writes and reads both, byte for byte as the programs do,
without starting a program or writing files:

    import marvek
    packed = marvek.compress(data, "2k")        # any buffer: bytes, bytearray, memoryview
    assert marvek.decompress(packed, "2k") == data
    run = marvek.Session("4k")                  # one run of marvek4k
    a = run.compress(first)                     # the bytes of dropping first.bin and
    b = run.compress(second)                    # second.bin on the program together
    print(run.report)                           # the program's lines for the latest one

A stream does not name its profile: it is read by the profile it is handed.
The free functions each run as the first file of a fresh run; a Session
shares one window across its calls, as one run of a program does across
its files, which can change the bytes of inputs shorter than the longest
match.  The codec releases the GIL while it runs, so Sessions in different
threads run in parallel.

`python3 -m marvek compress|decompress --profile 2k|4k [INPUT [OUTPUT]]`
converts a file or a pipe; `python3 -m marvek --help` tells more.
"""

from ._marvek import PROFILES, Session, compress, decompress

__all__ = ["PROFILES", "Session", "TruncatedError", "compress", "decompress"]
__version__ = "1.0.0"


class TruncatedError(ValueError):
    """A marvek2k stream ended before producing the size its header announces.

    Raised by a strict decompress.  `partial` holds the bytes the program
    writes for such a stream (those restored before it ended), `produced`
    their count and `expected` the size the header announces.
    """

    partial: bytes
    produced: int
    expected: int

    def __init__(self, message: str, partial: bytes, produced: int, expected: int) -> None:
        super().__init__(message)
        self.partial = partial
        self.produced = produced
        self.expected = expected

    def __reduce__(self):  # keeps the fields through pickle and copy
        return (type(self), (str(self), self.partial, self.produced, self.expected))
