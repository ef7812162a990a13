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

from typing import TYPE_CHECKING, Callable, Optional

from . import _marvek
from ._marvek import PROFILES, Session, __version__

if TYPE_CHECKING:
    from typing_extensions import Buffer

__all__ = ["PROFILES", "EndlessStreamError", "InputTooLargeError", "Report", "Session", "SessionBusyError",
           "TruncatedError", "__version__", "compress", "decompress"]

Progress = Optional[Callable[[int, int], object]]


def compress(data: "Buffer", profile: str, *, progress: Progress = None) -> bytes:
    """Compress a buffer; return exactly the bytes that `marvek2k e` or
    `marvek4k e` writes for a file holding them, as the first file of a run.

    data: any contiguous buffer (bytes, bytearray, memoryview, mmap, ...).
    profile: "2k" or "4k", the program whose format to write.
    progress: None, or a callable(done, total) called with the input bytes
        consumed so far and the input's size, about every 64 KiB and once at
        the end; an exception it raises stops the call and propagates.

    Raises InputTooLargeError (a ValueError) for an input of 2 GiB or more
    (the format holds files below 2 GiB), before reading any of it;
    ValueError for an unknown profile; TypeError for a str or any other
    object that is no buffer, and for a profile that is no str.  A signal
    (Ctrl-C) stops the call within a block of 64 KiB.
    """
    return _marvek.compress(data, profile, progress=progress)


def decompress(data: "Buffer", profile: str, strict: Optional[bool] = True, *, progress: Progress = None) -> bytes:
    """Restore a compressed buffer; return exactly the bytes that `marvek2k d`
    or `marvek4k d` writes for a file holding it, as the first file of a run.

    A stream is read by the profile it is handed, whatever wrote it: a stream
    of the other profile, or any other bytes, restore to whatever they mean.

    strict: with True, a marvek2k stream that ends before producing the size
        its header announces raises TruncatedError, whose `partial` holds
        what the program writes for it; with False that is returned instead.
        (A marvek4k header holds only 16 bits of the size, so it cannot tell.)
        None means True; anything but True, False and None is a TypeError.
    progress: as for compress(), counting compressed input bytes.

    Raises ValueError for an unknown profile, TypeError for a non-buffer,
    and EndlessStreamError for a stream that restores to 4 GiB or more.
    """
    return _marvek.decompress(data, profile, strict, progress=progress)


class TruncatedError(ValueError):
    """A marvek2k stream ended before producing the size its header announces.

    Raised by a strict decompress.  `partial` holds the bytes the program
    writes for such a stream (those restored before it ended), `produced`
    their count and `expected` the size the header announces.
    """

    def __init__(self, message: str, partial: bytes, produced: int, expected: int) -> None:
        super().__init__(message)
        self.partial = partial
        self.produced = produced
        self.expected = expected

    def __reduce__(self):  # keeps the fields through pickle and copy
        return (type(self), (str(self), self.partial, self.produced, self.expected))


class SessionBusyError(RuntimeError):
    """A Session was called while another call on it still runs (in another
    thread, or from its own progress callback)."""


class InputTooLargeError(ValueError):
    """An input to compress of 2 GiB or more: the format holds files below
    2 GiB.  Raised before any byte of it is read."""


class EndlessStreamError(ValueError):
    """A stream to restore produced 4 GiB, which no file of the format
    restores to (its counters are 32-bit): restoring stopped there."""


class Report(str):
    """The program's lines for one conversion (this str itself), with the
    fields they are made of, named as in the C++ library's Report.

    profile: "2k" or "4k"; direction: "compress" or "decompress"; header:
    the four header bytes as one number, first byte most significant;
    bytes_in, bytes_out: as the statistics lines count them; flag_clear,
    ended_early, produced, expected: what restoring found; and
    other_program_hint: the header has the shape of the other program's
    (bytes 2 and 3 FF FF under 2k; under 4k the top bit of byte 3 set
    without FF FF), a hint that the file was made by the other program.
    A Session's report before its first conversion is empty, its fields None.
    """

    __slots__ = ("profile", "direction", "header", "bytes_in", "bytes_out", "flag_clear", "ended_early",
                 "produced", "expected", "other_program_hint")

    def __new__(cls, text="", *fields):
        report = super().__new__(cls, text)
        values = fields or (None,) * len(cls.__slots__)
        for name, value in zip(cls.__slots__, values):
            object.__setattr__(report, name, value)
        return report

    def __setattr__(self, name, value):
        raise AttributeError("a Report is read-only")

    def __reduce__(self):
        return (type(self), (str(self), *(getattr(self, name) for name in self.__slots__)))
