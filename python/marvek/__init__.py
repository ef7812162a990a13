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

Two more things the programs do not offer: compress(data, profile,
smallest=True) writes the smallest stream any decoder of the format
restores (not the program's bytes), and inspect(data) tells what a file
is under each program's format:

    marvek.inspect(packed)["2k"].verdict     # 'marvek2k, restores 1028 bytes, written by marvek2k's encoder'

`python3 -m marvek compress|decompress --profile 2k|4k [INPUT [OUTPUT]]`
converts a file or a pipe, `python3 -m marvek inspect FILE...` inspects
files; `python3 -m marvek --help` tells more.
"""

from typing import TYPE_CHECKING, Callable, NamedTuple, Optional

from . import _marvek
from ._marvek import LARGEST_INPUT, PROFILES, Session, __version__

if TYPE_CHECKING:
    from typing_extensions import Buffer

__all__ = ["LARGEST_INPUT", "PROFILES", "EndlessStreamError", "InputTooLargeError", "Inspection", "Report", "Session", "Stream",
           "SessionBusyError", "TruncatedError", "__version__", "compress", "compress_bound", "decompress", "inspect", "scan"]

Progress = Optional[Callable[[int, int], object]]


def compress(data: "Buffer", profile: str, *, progress: Progress = None, smallest: Optional[bool] = False) -> bytes:
    """Compress a buffer; return exactly the bytes that `marvek2k e` or
    `marvek4k e` writes for a file holding them, as the first file of a run.

    smallest: with True, return instead the smallest stream for the data:
        of all streams that restore it, one with the fewest bytes, never
        more than the program's.  Every decoder of the format restores it
        exactly, as the first file of a run or after any others, but it is
        not the bytes the program writes.  It takes 1.4 to 2 times as long
        (up to about three times on tile maps), and one more byte of
        memory per input byte; `progress` then
        runs through the input twice, at half pace each time.  None means
        False; anything but True, False and None is a TypeError (as for
        decompress's strict).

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
    return _marvek.compress(data, profile, progress=progress, smallest=smallest)


def compress_bound(size: int) -> int:
    """The most bytes compress writes for an input of `size` bytes: the
    4-byte header, every byte a literal and a flag byte for each 8 of them,
    never below `size`.  0, which no stream is, for a size above
    LARGEST_INPUT: "too large", as compress refuses such an input.

    Raises TypeError for a size that is no int, ValueError for a negative
    one.
    """
    return _marvek.compress_bound(size)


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


def inspect(data: "Buffer", *, progress: Progress = None) -> "dict[str, Inspection]":
    """What a file is under each program's format: a dict of an Inspection
    for "2k" and one for "4k".

    Any bytes at all are fine, and nothing is raised for them: an empty
    file, arbitrary bytes, a header that announces 2 GiB.  The work is one
    walk over the bytes per profile and, only where a header has the
    program's shape and its stream restores cleanly, one restore and one
    compress, to tell whether the program's encoder made the file.

    progress=callable(done, total) is called about every 64 KiB of work
    with the bytes of the current step done and that step's size (the
    count starts again for each walk, restore and compress); an exception
    it raises stops inspect and comes out of it.  On the main thread Ctrl-C
    stops it so too.
    """
    return _marvek.inspect(data, progress=progress)


class Stream(NamedTuple):
    """A stream found inside a larger file by scan().

    offset: where its header starts; length: its bytes from there, header
    included (to the end of the data when it is cut); profile: "2k" or
    "4k"; size: the size its header announces (2k: 31 bits, 4k: the low 16
    bits); restored: the bytes it restores (cut: before the cut); kind:
    "encoder" (the program's encoder wrote it), "cut" (the data ends inside
    it, and up to there it is the encoder's) or "clean" (only with
    any=True: it restores cleanly to its header's size, as random bytes
    often do); verdict: the finding in inspect()'s words.
    """

    offset: int
    length: int
    profile: str
    size: int
    restored: int
    kind: str
    verdict: str


def scan(data: "Buffer", any: bool = False) -> "list[Stream]":
    """The streams of either program inside `data` (any buffer: bytes, an
    mmap of a file of any size), in the order of their offsets.

    A stream counts as found when the program's encoder wrote it:
    compressing what it restores, as the first file of a run, gives exactly
    its bytes.  A marvek2k stream ends at the token that restores its
    header's size, a marvek4k stream at the last token end with its
    header's low 16 bits before it stops being the encoder's.  A stream the
    end of the data cuts is listed as cut.  any=True also lists the streams
    that only restore cleanly; random bytes hold many, and following each
    to its end makes the scan of a large file slow.  The memory used is
    bounded whatever the size of `data`; the interpreter's lock is released
    while it runs.  Raises TypeError for a non-buffer, nothing for any
    bytes.
    """
    return [Stream(*found) for found in _marvek.scan(data, bool(any))]


class Inspection(str):
    """What a file holds under one program's format: its verdict in one line
    (this str itself, such as "marvek4k, restores 1028 bytes, written by
    marvek4k's encoder"), with the findings it is made of.

    profile: "2k" or "4k"; has_header: the file holds the four header
    bytes; header: them as one number, first byte most significant; size:
    the size the header announces (2k: the 31 bits below the flag; 4k: the
    low 16 bits); flag_set; shape_fits: the header has the program's shape
    (2k: the flag set; 4k: FF FF as bytes 2 and 3); other_program_hint: it
    has the other program's; ends_on_token_boundary; reads_unwritten: a
    pair reads a window position the stream never wrote; produced: the
    bytes its tokens produce; size_matches: that is the header's size (4k:
    its low 16 bits are); restores_cleanly: all of those are fine;
    compared: the restored bytes were compressed again (only when the shape
    fits and the stream restores cleanly); written_by_encoder: that gave
    exactly this file; encoder_bytes: the size it gave, or None.
    """

    __slots__ = ("profile", "has_header", "header", "size", "flag_set", "shape_fits", "other_program_hint",
                 "ends_on_token_boundary", "reads_unwritten", "produced", "size_matches", "restores_cleanly",
                 "compared", "written_by_encoder", "encoder_bytes")

    def __new__(cls, verdict, *fields):
        inspection = super().__new__(cls, verdict)
        for name, value in zip(cls.__slots__, fields):
            object.__setattr__(inspection, name, value)
        return inspection

    @property
    def verdict(self) -> str:
        return str(self)

    def __setattr__(self, name, value):
        raise AttributeError("an Inspection is read-only")

    def __reduce__(self):
        return (type(self), (str(self), *(getattr(self, name) for name in self.__slots__)))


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
    """A Session was called while another call on it still runs, in another
    thread or from that call's own progress callback; the message says
    which."""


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
    without FF FF), a hint that the file was made by the other program;
    parse: for compress, "greedy" (the program's) or "smallest".
    A Session's report before its first conversion is empty, its fields None.
    """

    __slots__ = ("profile", "direction", "header", "bytes_in", "bytes_out", "flag_clear", "ended_early",
                 "produced", "expected", "other_program_hint", "parse")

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
