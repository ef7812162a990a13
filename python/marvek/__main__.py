"""python3 -m marvek: compress or restore one file or pipe, or inspect files.

    python3 -m marvek compress --profile 2k [--smallest] [INPUT [OUTPUT]]
    python3 -m marvek decompress --profile 4k [INPUT [OUTPUT]]
    python3 -m marvek inspect FILE...
    python3 -m marvek scan [--any] [--extract DIR] FILE...

compress --smallest writes the smallest stream any decoder of the format
restores, not the bytes the program writes; it holds the whole input.
inspect prints, for each FILE and each program, a line "FILE: verdict"
(what the file is under that program's format); a FILE that cannot be
read gets an error line and status 1, and the others are still inspected.
scan lists the streams inside each FILE (see marvek._many).

INPUT and OUTPUT default to standard input and output, as does "-".  The
output gets exactly the bytes the program writes.  Nothing is written to
OUTPUT unless the conversion succeeds: a file is written beside it under a
temporary name and renamed over it at the end, and that file is removed
when the run fails or is stopped (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT).  One
exception, as in the programs: a marvek4k stream that restores to a count
other than its header's 16 bits (cut, joined to another, or followed by
other bytes) keeps its output as restored, and is reported as an error.  Errors are one
line on standard error with status 1; a usage error has status 2.  Nothing
waits for a key.

Both directions stream through the codec a block at a time, so memory stays
bounded whatever the size.  Compressing holds its input only when neither
side can be rewound (a pipe into a pipe), as the header, written first,
needs the size; into a file, the header is rewritten at the end for the
bytes that were read.
"""

import argparse
import errno
import io
import os
import select
import signal
import stat
import sys
import tempfile

from ._many import (files_to_inspect, add_folder_options, add_scan_command, in_folder_mode, program_line, run_folders,
                    run_scan)
from . import (LARGEST_INPUT, PROFILES, EndlessStreamError, InputTooLargeError, __version__, _marvek, compress,
               compress_bound, inspect)

PROG = "python3 -m marvek"

# Bytes read or held at a time.
BLOCK = 1 << 16
# The largest file of the format, what compress writes at most for the
# largest input it takes: inspect reads no more of a file than that.
LARGEST_FILE = compress_bound(LARGEST_INPUT)
TOO_LARGE_TO_INSPECT = f"is too large to inspect: no file of this format holds more than {LARGEST_FILE} bytes"


class Failure(Exception):
    """A fault of the run, told as one line on standard error."""


class Failed(Exception):
    """Some files of a folder failed; each has had its line already."""


class Stopped(BaseException):
    """SIGTERM, SIGHUP or SIGQUIT arrived: the run ends as for Ctrl-C,
    leaving nothing behind, and the process then ends by the same signal."""

    def __init__(self, number):
        super().__init__(number)
        self.number = number


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog=PROG, description="Compress or restore one file or pipe in the format of marvek2k or marvek4k.")
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="{compress,decompress,inspect,scan}")
    for name, help_text in (("compress", "write the bytes of `marvek2k e` / `marvek4k e`"),
                            ("decompress", "write the bytes of `marvek2k d` / `marvek4k d`")):
        command = commands.add_parser(name, help=help_text, description=help_text + ".")
        command.add_argument("--profile", required=True, choices=PROFILES,
                             help="the program whose format to use")
        if name == "compress":
            command.add_argument("--smallest", action="store_true",
                                 help="write the smallest stream any decoder restores, not the program's bytes")
        command.add_argument("input", nargs="?", default="-", metavar="INPUT",
                             help="file to read (default and '-': standard input)")
        command.add_argument("output", nargs="?", default="-", metavar="OUTPUT",
                             help="file to write (default and '-': standard output)")
        add_folder_options(command, name)
    help_text = "tell what each file is under each program's format"
    command = commands.add_parser("inspect", help=help_text, description=help_text + ", a line each.")
    command.add_argument("files", nargs="+", metavar="FILE",
                         help="file to inspect ('-': standard input), or a folder: its .lz files")
    add_scan_command(commands)
    return parser.parse_args(argv)


def reason(error):
    return error.strerror or str(error)


def wait_for(descriptor, writing):
    """Waits until a descriptor that does not block is ready."""
    if writing:
        select.select([], [descriptor], [])
    else:
        select.select([descriptor], [], [])


class Input:
    """The file or pipe to read, opened before any output exists."""

    def __init__(self, path, closed):
        self.path = path
        if path == "-":
            if 0 in closed:
                raise Failure("standard input is closed")
            self.name = "standard input"
            self.descriptor = 0
            self.owned = False
        else:
            self.name = path
            try:
                self.descriptor = os.open(path, os.O_RDONLY | getattr(os, "O_BINARY", 0))
            except OSError as e:
                raise Failure(f"cannot read {path}: {reason(e)}")
            self.owned = True
        self.status = os.fstat(self.descriptor)
        if stat.S_ISDIR(self.status.st_mode):
            raise Failure(f"cannot read {self.name}: {os.strerror(errno.EISDIR)}")
        self.file = io.FileIO(self.descriptor, "rb", closefd=False)
        # Only a regular file has a size to trust before it is read: what
        # lies after the position it is read from.
        self.size = None
        if stat.S_ISREG(self.status.st_mode):
            self.size = max(0, self.status.st_size - os.lseek(self.descriptor, 0, os.SEEK_CUR))

    def readinto(self, view):
        while True:
            try:
                got = self.file.readinto(view)
            except InterruptedError:
                continue
            except OSError as e:
                raise Failure(f"cannot read {self.name}: {reason(e)}")
            if got is not None:
                return got
            wait_for(self.descriptor, writing=False)

    def close(self):
        if self.owned:
            os.close(self.descriptor)


class Output:
    """Where the result goes: standard output, a device or pipe named by
    OUTPUT, or a temporary file beside OUTPUT that becomes it at the end."""

    def __init__(self, path, closed, source):
        self.path = path
        self.temporary = None
        self.written = 0
        if path == "-":
            if 1 in closed:
                raise Failure("standard output is closed")
            self.name = "standard output"
            self.descriptor = 1
            self.owned = False
            self.status = os.fstat(1)
            self.check_not_the_input(source, self.status, self.name)
            self.start = os.lseek(1, 0, os.SEEK_CUR) if stat.S_ISREG(self.status.st_mode) else None
            return
        self.name = path
        self.owned = True
        try:
            if path.endswith(os.sep) or (os.altsep and path.endswith(os.altsep)):
                # A name that ends in a separator names a folder, never a file to create.
                if not os.path.isdir(path):
                    raise OSError(errno.ENOTDIR, os.strerror(errno.ENOTDIR))
            # A pipe or a device is written directly, under the name given:
            # the real path of /dev/stdout or /dev/fd/N names no file when
            # it leads to a pipe.
            try:
                named = os.stat(path)
            except FileNotFoundError:
                named = None
            if named is not None and not stat.S_ISREG(named.st_mode) and not stat.S_ISDIR(named.st_mode):
                self.check_not_the_input(source, named, path)
                self.descriptor = os.open(path, os.O_WRONLY | getattr(os, "O_BINARY", 0))
                self.status = os.fstat(self.descriptor)
                self.start = None
                return
            # A final name that is a link: its target is replaced, and the
            # link stays.  Any other name is renamed onto as it is.
            target = os.path.realpath(path) if os.path.islink(path) else path
            try:
                existing = os.stat(target)
            except FileNotFoundError:
                existing = None
            if existing is not None:
                self.check_not_the_input(source, existing, path)
                if stat.S_ISDIR(existing.st_mode):
                    raise OSError(errno.EISDIR, os.strerror(errno.EISDIR))
            folder, base = os.path.split(target)
            self.descriptor, self.temporary = tempfile.mkstemp(prefix="." + base + ".", suffix=".tmp", dir=folder)
            self.target = target
            self.mode = output_mode(source.status, existing)
            self.status = os.fstat(self.descriptor)
            self.start = 0
        except OSError as e:
            raise Failure(f"cannot write {path}: {reason(e)}")

    @staticmethod
    def check_not_the_input(source, status, name):
        # As opened: also a name that leads to the input only once it is
        # open (/dev/fd/N, standard input redirected from OUTPUT).
        if same_file(source.status, status):
            raise Failure(program_line(_marvek._same_file_line, source.name, name))

    def can_rewrite(self):
        return self.start is not None

    def write(self, view):
        """Writes every byte, waiting where the output does not block."""
        view = memoryview(view).cast("B")
        while len(view):
            try:
                count = os.write(self.descriptor, view)
            except BlockingIOError:
                wait_for(self.descriptor, writing=True)
                continue
            except InterruptedError:
                continue
            except BrokenPipeError:
                raise
            except OSError as e:
                raise Failure(f"cannot write {self.name}: {reason(e)}")
            self.written += count
            view = view[count:]

    def rewrite_header(self, header):
        """Writes the header again over the first four bytes; False where the
        output cannot go back (a pipe, a device)."""
        if self.start is None:
            return False
        try:
            os.pwrite(self.descriptor, header, self.start)
        except OSError as e:
            raise Failure(f"cannot write {self.name}: {reason(e)}")
        return True

    def finish(self):
        """Makes the output whole: the temporary file becomes OUTPUT."""
        if self.temporary is None:
            return
        # No fsync, as in the programs: the rename makes the output whole for
        # every reader and after any stop of this process; only a crash of
        # the system itself can leave the new name empty or short.
        try:
            os.fchmod(self.descriptor, self.mode)
            os.close(self.descriptor)
            self.descriptor = None
            os.replace(self.temporary, self.target)
            self.temporary = None
        except OSError as e:
            raise Failure(f"cannot write {self.name}: {reason(e)}")

    def abandon(self):
        """After a failure: the temporary file goes, OUTPUT stays as it was."""
        if self.temporary is not None:
            if self.descriptor is not None:
                os.close(self.descriptor)
                self.descriptor = None
            try:
                os.unlink(self.temporary)
            except OSError:
                pass
            self.temporary = None
        elif self.owned and self.descriptor is not None:
            os.close(self.descriptor)
            self.descriptor = None

    def close(self):
        if self.owned and self.descriptor is not None:
            os.close(self.descriptor)
            self.descriptor = None


def same_file(first, second):
    """One file that a conversion cannot both read and write: a regular
    file or a pipe (a device such as /dev/null may well be both)."""
    return ((first.st_dev, first.st_ino) == (second.st_dev, second.st_ino)
            and (stat.S_ISREG(first.st_mode) or stat.S_ISFIFO(first.st_mode)))


def current_umask():
    """The process's umask, read once: reading it sets it, which threads
    converting at the same time must never see."""
    global UMASK
    if UMASK is None:
        UMASK = os.umask(0)
        os.umask(UMASK)
    return UMASK


UMASK = None


def output_mode(input_status, existing):
    """The programs' rule: a created output gets the input's permission bits
    (never set-user-ID, set-group-ID or sticky) less the umask; an existing
    output that is replaced keeps its own mode less what its input does not
    grant.  An input that is no regular file (a pipe) has no bits to give:
    a created output gets the usual 0666 less the umask."""
    from_file = stat.S_ISREG(input_status.st_mode)
    if existing is not None:
        return stat.S_IMODE(existing.st_mode) & 0o777 & (stat.S_IMODE(input_status.st_mode) if from_file else 0o777)
    return (stat.S_IMODE(input_status.st_mode) & 0o777 if from_file else 0o666) & ~current_umask()


def hold(source):
    """The whole input in memory, refused once it passes 2 GiB."""
    data = bytearray()
    while len(data) <= LARGEST_INPUT:
        block = bytearray(BLOCK)
        got = source.readinto(block)
        if got == 0:
            return data
        data += memoryview(block)[:got]
    raise Failure(program_line(_marvek._too_large_line, source.name))


def descriptor_failure(source, target, error):
    """A failed read or write of a conversion between descriptors, as the
    command line tells it."""
    name = source.name if error.filename == "read" else target.name
    return Failure(f"cannot {error.filename} {name}: {reason(error)}")


def run_compress(profile, source, target, smallest=False, watch=None):
    """`watch`, a marvek._marvek._Watch: the conversion runs from descriptor
    to descriptor, without the GIL (both must be files or block)."""
    if source.size is not None and source.size > LARGEST_INPUT:
        raise Failure(program_line(_marvek._too_large_line, source.name))
    if smallest:
        # The parse needs the whole input at once.
        target.write(compress(hold(source), profile, smallest=True))
        return
    if source.size is None and not target.can_rewrite():
        # Neither side can be rewound: the size must be known before the
        # header is written.
        target.write(compress(hold(source), profile))
        return
    # The library rewrites the header for the bytes read where they differ
    # from the size it was made for, if the output can go back.
    try:
        if watch is not None:
            report = _marvek._compress_descriptors(profile, source.descriptor, target.descriptor, target.start,
                                                   source.size, watch)
        else:
            report = _marvek._compress_stream(profile, source.readinto, target.write, target.rewrite_header,
                                              source.size)
    except InputTooLargeError:
        raise Failure(program_line(_marvek._too_large_line, source.name))
    except OSError as e:
        if watch is None:
            raise
        raise descriptor_failure(source, target, e)
    read = report.bytes_in
    if source.size is None or read == source.size:
        return
    if target.can_rewrite():
        target.finish()
        raise Failure(program_line(_marvek._changed_size_line, source.name, target.name, read))
    raise Failure(program_line(_marvek._changed_size_line, source.name, target.name, None))


def run_decompress(profile, source, target, watch=None):
    try:
        if watch is not None:
            report = _marvek._decompress_descriptors(profile, source.descriptor, target.descriptor, watch)
        else:
            report = _marvek._decompress_stream(profile, source.readinto, target.write)
    except OSError as e:
        if watch is None:
            raise
        raise descriptor_failure(source, target, e)
    except EndlessStreamError:
        raise Failure(program_line(_marvek._does_not_end_line, source.name, target.name, not target.temporary))
    if report.ended_early:
        raise Failure(program_line(_marvek._ends_early_line, source.name, report.produced, report.expected))
    if profile == "4k":
        # marvek4k's header keeps the low 16 bits of the size (its first two
        # bytes, little-endian; a missing byte reads as FF): a cut stream,
        # joined streams or bytes after the stream restore to another count.
        # The output is kept as restored, as the program keeps it.
        said = (report.header >> 24) | ((report.header >> 8) & 0xFF00)
        mismatch = program_line(_marvek._header_mismatch_line, source.name, report.produced, said)
        if mismatch:
            target.finish()
            raise Failure(mismatch)


def closed_descriptors():
    """Standard input, output and error that are closed get /dev/null, so
    that no file opened later takes their place; the run still knows which
    were closed."""
    closed = set()
    for descriptor in (0, 1, 2):
        try:
            os.fstat(descriptor)
        except OSError:
            closed.add(descriptor)
    for descriptor in sorted(closed):
        opened = os.open(os.devnull, os.O_RDWR)
        if opened != descriptor:
            os.dup2(opened, descriptor)
            os.close(opened)
    if sys.stdout is None:
        sys.stdout = open(1, "w", closefd=False)
    if sys.stderr is None:
        sys.stderr = open(2, "w", closefd=False)
    return closed


def same_paths(arguments):
    """Input and output named as one file: refused before either is opened,
    so that a pipe named twice does not block."""
    if "-" in (arguments.input, arguments.output):
        return
    try:
        first, second = os.stat(arguments.input), os.stat(arguments.output)
    except OSError:
        return
    if same_file(first, second):
        raise Failure(program_line(_marvek._same_file_line, arguments.input, arguments.output))


def read_to_inspect(source):
    """The bytes of a file to inspect, in memory: no more than the largest
    file of the format, so that an endless device (/dev/zero) or a huge
    file is refused with one line instead of read without limit."""
    if source.size is not None and source.size > LARGEST_FILE:
        raise Failure(f"{source.name} {TOO_LARGE_TO_INSPECT}")
    # A regular file is read into room for its size (it may still change
    # while it is read); the bytes past that, and those of a pipe or
    # device, are added as they come.
    data, block = bytearray(source.size or 0), bytearray(BLOCK)
    filled = 0
    while True:
        if filled < len(data):
            with memoryview(data) as view:
                got = source.readinto(view[filled:filled + BLOCK])
        else:
            got = source.readinto(block)
            with memoryview(block) as view:
                data += view[:got]
        if got == 0:
            break
        filled += got
        if filled > LARGEST_FILE:
            raise Failure(f"{source.name} {TOO_LARGE_TO_INSPECT}")
    del data[filled:]
    return data


def run_inspect(paths, closed):
    """Prints each file's verdicts; returns False when a file could not be
    read or was too large (after the others are done)."""
    every_one = True
    for path in paths:
        try:
            source = Input(path, closed)
            try:
                data = read_to_inspect(source)
            except MemoryError:
                raise Failure(f"cannot read {source.name}: not enough memory to hold it")
            finally:
                source.close()
        except Failure as e:
            print(f"{PROG}: {e}", file=sys.stderr)
            every_one = False
            continue
        found = inspect(data)
        for profile in PROFILES:
            print(f"{source.name}: {found[profile]}")
        sys.stdout.flush()
    return every_one


def run(argv, closed):
    arguments = parse_arguments(argv)
    if arguments.command == "inspect":
        if not run_inspect(files_to_inspect(arguments.files), closed):
            raise Failure("some files could not be inspected")
        return
    if arguments.command == "scan":
        if not run_scan(arguments, closed):
            raise Failure("some files could not be scanned")
        return
    if in_folder_mode(arguments):
        if not run_folders(arguments, closed, convert):
            raise Failed()
        return
    same_paths(arguments)
    if arguments.command == "compress" and arguments.output == "-" and 1 not in closed and os.isatty(1):
        raise Failure("compressed data not written to a terminal: name an OUTPUT or redirect standard output")
    convert(arguments.command, arguments.profile, arguments.input, arguments.output, closed,
            getattr(arguments, "smallest", False))


def convert(command, profile, input_path, output_path, closed, smallest=False, watch=None):
    """One conversion, its output whole or left as it was.  `watch`, a
    marvek._marvek._Watch, when given: the conversion runs between the
    descriptors without the GIL, counts its bytes read there and can be
    stopped through it; for regular files."""
    source = Input(input_path, closed)
    try:
        target = Output(output_path, closed, source)
        try:
            if command == "compress":
                run_compress(profile, source, target, smallest, watch)
            else:
                run_decompress(profile, source, target, watch)
            target.finish()
        except BaseException:
            target.abandon()
            raise
        finally:
            target.close()
    finally:
        source.close()


def stop_on(number, frame):
    raise Stopped(number)


def main(argv=None):
    """Runs the command line; returns the exit status."""
    closed = closed_descriptors()
    current_umask()  # once, before any thread of a folder's run
    for number in (signal.SIGTERM, getattr(signal, "SIGHUP", None), getattr(signal, "SIGQUIT", None)):
        if number is not None:
            signal.signal(number, stop_on)
    try:
        run(sys.argv[1:] if argv is None else argv, closed)
    except Failure as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 1
    except Failed:
        return 1
    except BrokenPipeError:
        # The reader of standard output went away; say nothing more to it.
        print(f"{PROG}: standard output closed early", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"{PROG}: {reason(e)}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    except Stopped as e:
        # Ends by the signal itself, as the caller expects of it.
        signal.signal(e.number, signal.SIG_DFL)
        os.kill(os.getpid(), e.number)
        return 128 + e.number
    return 0


if __name__ == "__main__":
    sys.exit(main())
