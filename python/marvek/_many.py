"""Many files at once for python3 -m marvek: whole folders on every core,
and the streams inside larger files (scan).

    python3 -m marvek compress --profile 2k [--jobs N] [--quiet|--verbose] PATH...
    python3 -m marvek decompress --profile 4k [--jobs N] [--quiet|--verbose] PATH...
    python3 -m marvek inspect PATH...
    python3 -m marvek scan [--any] [--extract DIR] FILE...

Given a folder (or more than two paths), compress and decompress convert
every file the programs would convert when it is dropped on them: in each
folder, recursively, the names ending in .bin to compress, in .lz to
restore, with the programs' marker rules (x.bin.lz and old.bin/x.bin are
refused, and skipped).  Symbolic links are not followed out of a folder.
Each file is converted as the first file of a run, so its output holds the
bytes the program writes for it dropped alone, whatever the order and the
number of jobs; a drop of several files onto the program shares the window
between them, and a folder does not.  --jobs N (default: the machine's
cores) converts N files at a time.  On a terminal a progress line shows
the files and bytes done, the rate and the time left; otherwise each
failure is one line (--quiet: none; --verbose: a line for every file too).
One summary line ends the run.  Every output is whole or left as it was,
as for one file; a file that fails does not stop the others, and the
status is then 1.  Ctrl-C stops the run within a second and removes every
temporary file; the outputs finished by then stay, whole.

scan prints a line for each stream found in each FILE: where it starts (in
hexadecimal), its length, its program, what it restores and the verdict in
inspect's words.  --extract DIR writes each stream as NAME.OFFSET.lz and
what it restores as NAME.OFFSET.bin into DIR, each whole or not at all.
NAME is the FILE's name without its folders; a later FILE of a name that
an earlier one had in the run is NAME-2 (then NAME-3, ...), so that no
extract replaces another.  A file that is in DIR already is never
replaced: that extract fails with a line, the others are written, and the
status is 1.  A regular file is mapped; standard input ("-"), a pipe or a
device is read in pieces of 64 MiB with an overlap, which list what one
scan of all of it lists, in memory that does not grow with its size.
"""

import errno
import mmap
import os
import queue
import re
import stat
import sys
import tempfile
import threading
import time

from . import LARGEST_INPUT, _marvek, decompress, scan


def program_line(make, *values):
    """A line of the programs' texts (the library's, marvek/texts.hpp) without
    its line end, the names in it as given: they pass as the file system's
    bytes."""
    line = make(*(os.fsencode(value) if isinstance(value, str) else value for value in values))
    return os.fsdecode(line).rstrip("\n")

PROG = "python3 -m marvek"


def add_scan_command(commands):
    help_text = "list the streams of either program inside each file"
    command = commands.add_parser("scan", help=help_text, description=help_text + ", a line each.")
    command.add_argument("--any", action="store_true",
                         help="also list streams that only restore cleanly (random bytes hold many)")
    command.add_argument("--extract", metavar="DIR",
                         help="write each stream as NAME.OFFSET.lz and what it restores as NAME.OFFSET.bin into DIR")
    command.add_argument("files", nargs="+", metavar="FILE", help="file to scan ('-': standard input)")


def scan_line(name, stream):
    return (f"{name}: {stream.offset:#010x} {stream.length} bytes, {stream.profile}, "
            f"restores {stream.restored}: {stream.verdict}")


# A pipe or a device is scanned in pieces of this many bytes, read a block
# at a time (as the JS module's scan_in_pieces does with a large Blob).
PIECE = 1 << 26
READ_BLOCK = 1 << 20
# A marvek4k stream whose end is this near the end of a piece may be the
# start of a longer one that the piece cuts (the library reads up to some
# KiB past a whole stream's end to tell): the piece grows for it, as for a
# cut one.
NEAR_THE_END = 1 << 13


class Image:
    """A file's bytes: a regular file (of any size) mapped; standard input,
    a pipe or a device read in pieces (scan_pieces), so that the memory it
    takes is bounded whatever its size."""

    def __init__(self, path, closed):
        self.mapping = None
        self.file = None
        self.bytes = None
        # What is extracted from it gets its permission bits, as the
        # programs' outputs do, less the umask.
        umask = os.umask(0)
        os.umask(umask)
        self.mode = 0o666 & ~umask
        if path == "-":
            if 0 in closed:
                raise OSError("standard input is closed")
            self.name = "standard input"
            self.stem = "stdin"
            self.source = sys.stdin.buffer
            return
        self.name = path
        self.stem = os.path.basename(os.path.normpath(path)) or "image"
        self.file = open(path, "rb")
        try:
            status = os.fstat(self.file.fileno())
            self.mode = status.st_mode & 0o777 & self.mode
            if not stat.S_ISREG(status.st_mode):
                self.source = self.file
            elif status.st_size == 0:
                self.bytes = b""
            else:
                self.mapping = mmap.mmap(self.file.fileno(), 0, access=mmap.ACCESS_READ)
                self.bytes = self.mapping
        except BaseException:
            self.file.close()
            raise

    def streams(self, any):
        """The streams found, each with a function that gives its bytes."""
        if self.bytes is not None:
            for stream in scan(self.bytes, any=any):
                yield stream, lambda stream=stream: self.bytes[stream.offset:stream.offset + stream.length]
        else:
            yield from scan_pieces(self.source, any)

    def close(self):
        if self.mapping is not None:
            self.mapping.close()
        if self.file is not None:
            self.file.close()


def scan_pieces(source, any, piece=PIECE):
    """scan() over what `source` holds, a piece at a time with an overlap,
    the streams as one call over all of it gives them: (stream, a function
    that gives its bytes while it is the one yielded).  The rules of the JS
    module's scan_in_pieces: a piece's streams that start before its last
    MiB are kept, and the next piece starts at the end of the last one kept
    or at that MiB; a stream that the piece cuts (or a marvek4k one that
    ends near its end) starts the next piece, which grows to hold it."""
    overlap = min(1 << 20, piece // 4)
    held, held_from = bytearray(), 0
    ended = False
    start, length = 0, piece
    while True:
        del held[:start - held_from]
        held_from = start
        # One byte more than the piece: whether it ends the data.
        while len(held) <= length and not ended:
            block = source.read(min(READ_BLOCK, length + 1 - len(held)))
            if block:
                held += block
            else:
                ended = True
        last = len(held) <= length
        with memoryview(held) as view, view[:length] as bytes_of_piece:
            found = [s._replace(offset=s.offset + start) for s in scan(bytes_of_piece, any=any)]
        end = start + min(length, len(held))

        def packed(stream):
            return bytes(held[stream.offset - start:stream.offset - start + stream.length])

        if last:
            for stream in found:
                yield stream, lambda stream=stream: packed(stream)
            return
        keep_below = end - overlap
        following, grown_for, left = keep_below, None, None
        for stream in found:
            near = (stream.profile == "4k" and stream.kind == "encoder"
                    and stream.offset + stream.length > end - NEAR_THE_END)
            if stream.kind == "cut" or near:
                grown_for = stream
            if grown_for is not None or stream.offset >= keep_below:
                left = stream
                break
            yield stream, lambda stream=stream: packed(stream)
            if stream.kind != "clean":
                following = max(following, stream.offset + stream.length)
        # A stream left for the next piece can start inside a short one
        # kept (the scan goes on inside those): the next piece starts no
        # later than it.
        if left is not None:
            following = min(following, left.offset)
        if grown_for is not None and grown_for.offset < keep_below:
            following = grown_for.offset
            if end - following >= LARGEST_INPUT:
                raise OSError(f"the stream at offset {following} goes on for more than {LARGEST_INPUT} bytes: "
                              "too long to scan in pieces")
            length = min(max(piece, 2 * (end - following)), LARGEST_INPUT)
        else:
            length = piece
        start = following


def write_new(folder, name, data, mode):
    """Writes `data` as folder/name, under a temporary name first: the file
    is there whole or not at all, and a file of that name already there is
    left as it is (FileExistsError).  `name` is one name, never a path."""
    target = os.path.join(folder, name)
    descriptor, temporary = tempfile.mkstemp(prefix="." + name + ".", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(descriptor, "wb") as file:
            os.fchmod(file.fileno(), mode)
            file.write(data)
            file.flush()
        try:
            # A link fails where the name is taken, with no moment between
            # a look and the write.
            os.link(temporary, target)
        except FileExistsError:
            raise
        except OSError:
            # A file system without links: a look first, then the rename.
            if os.path.lexists(target):
                raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), target) from None
            os.replace(temporary, target)
    finally:
        try:
            os.unlink(temporary)
        except OSError:
            pass


class NotWritten(Exception):
    """An extract that is not written, told in one line."""


def extract(folder, image, stream, packed):
    stem = f"{image.stem}.{stream.offset:08x}"
    for name, data in ((stem + ".lz", packed), (stem + ".bin", decompress(packed, stream.profile, strict=False))):
        try:
            write_new(folder, name, data, image.mode)
        except FileExistsError:
            raise NotWritten(f"{os.path.join(folder, name)} exists already: not replaced") from None


def run_scan(arguments, closed):
    """Lists (and extracts) the streams of every file; returns False when a
    file could not be read or a stream not written (after the others)."""
    every_one = True
    folder = arguments.extract
    if folder is not None:
        try:
            os.makedirs(folder, exist_ok=True)
        except OSError as e:
            print(f"{PROG}: cannot write {folder}: {e.strerror or e}", file=sys.stderr)
            return False
    # The NAMEs given to the files so far: each file's extracts are its own.
    stems = set()
    for path in arguments.files:
        try:
            image = Image(path, closed)
        except OSError as e:
            print(f"{PROG}: cannot read {path}: {e.strerror or e}", file=sys.stderr)
            every_one = False
            continue
        stem, number = image.stem, 2
        while image.stem in stems:
            image.stem = f"{stem}-{number}"
            number += 1
        stems.add(image.stem)
        try:
            found = False
            for stream, packed in image.streams(arguments.any):
                found = True
                print(scan_line(image.name, stream))
                if folder is not None:
                    try:
                        extract(folder, image, stream, packed())
                    except NotWritten as e:
                        print(f"{PROG}: {e}", file=sys.stderr)
                        every_one = False
                    except OSError as e:
                        print(f"{PROG}: cannot write into {folder}: {e.strerror or e}", file=sys.stderr)
                        every_one = False
            if not found:
                print(f"{image.name}: no stream found")
            sys.stdout.flush()
        except OSError as e:
            sys.stdout.flush()
            print(f"{PROG}: cannot read {path}: {e.strerror or e}", file=sys.stderr)
            every_one = False
        finally:
            image.close()
    return every_one


def add_folder_options(command, direction):
    marker, companion = (".bin", ".lz") if direction == "compress" else (".lz", ".bin")
    command.epilog = (f"Given folders, more than two paths, or two {marker} files: every file the programs would "
                      f"convert when it is dropped on them (x{marker}, in each folder recursively) is converted "
                      f"into its companion (x{companion}), each as the first file of a run, N at a time.")
    command.add_argument("more", nargs="*", metavar="PATH",
                         help="with a folder or more than two paths: every file to convert in them")
    command.add_argument("--jobs", type=int, default=None, metavar="N",
                         help="files converted at a time with folders (default: the machine's cores)")
    shown = command.add_mutually_exclusive_group()
    shown.add_argument("--quiet", action="store_true",
                       help="with folders: no progress, no line per failure and no summary")
    shown.add_argument("--verbose", action="store_true",
                       help="with folders: also a line for every file converted or skipped")


def in_folder_mode(arguments):
    """Folders, more than two paths, or two files that a drop would both
    convert this way (`compress a.bin b.bin`, as a shell's *.bin gives it):
    b.bin is then a file to convert, never an output to replace."""
    if arguments.more:
        return True
    first, second = arguments.input, arguments.output
    if any(p != "-" and os.path.isdir(p) for p in (first, second)):
        return True
    return (second != "-" and os.path.isfile(second) and dropped(first)[0] == arguments.command
            and dropped(second)[0] == arguments.command)


def dropped(path):
    """The programs' drag-and-drop rule: (direction, companion) or (None,
    None) for a path they refuse or do not take."""
    direction, companion = _marvek._dropped(os.fsencode(path))
    return direction, None if companion is None else os.fsdecode(companion)


def inside(path, root):
    real, top = os.path.realpath(path), os.path.realpath(root)
    return real == top or real.startswith(top.rstrip(os.sep) + os.sep)


# What a conversion leaves behind when it is killed: .NAME.XXXXXX.tmp, from
# the programs and from this command line.  A folder's walk ignores them.
LEFT_BEHIND = re.compile(r"\..+\.\w{6,}\.tmp")


def is_link(entry):
    try:
        return entry.is_symlink()
    except OSError:
        return False


def folder_files(top, unreadable):
    """The files of folder `top` and of the folders in it, as os.walk lists
    them (links to folders are not followed), in order of name, each folder
    before those in it: (path, whether it is a link, its absolute path).
    From the folders' listings, without a look at each file."""
    pending = [(top, os.path.normpath(os.path.abspath(top)))]
    while pending:
        folder, absolute = pending.pop()
        try:
            with os.scandir(folder) as listed:
                entries = sorted(listed, key=lambda entry: entry.name)
        except OSError as e:
            unreadable(e)
            continue
        subfolders = []
        for entry in entries:
            try:
                is_folder = entry.is_dir()
            except OSError:
                is_folder = False
            if is_folder:
                if not is_link(entry):
                    subfolders.append((entry.path, os.path.join(absolute, entry.name)))
            elif not LEFT_BEHIND.fullmatch(entry.name):
                yield entry.path, is_link(entry), os.path.join(absolute, entry.name)
        pending += reversed(subfolders)


def walk(paths, direction):
    """The files to convert, as (path, companion, size), each once; the ones
    skipped in folders, as (path, why): names the programs refuse, links
    that lead out of their folder, what is no regular file; and what cannot
    be converted that was named, or a folder that cannot be read, as (path,
    why).  Names without a marker in a folder are no files to convert."""
    chosen, skipped, refused = [], [], []
    seen = set()

    def unreadable(error):
        refused.append((error.filename, f"cannot read {error.filename}: {error.strerror or error}"))

    for top in paths:
        if os.path.isdir(top):
            root, names = top, folder_files(top, unreadable)
        else:
            root, names = None, [(top, False, os.path.normpath(os.path.abspath(top)))]
        for path, link, key in names:
            kind, companion = dropped(path)
            left_out = skipped if root is not None else refused
            if kind == "refused":
                left_out.append((path, f"{path} skipped: its marker does not end the name, as the programs require"))
                continue
            if kind != direction:
                if root is None:
                    marker = ".bin" if direction == "compress" else ".lz"
                    refused.append((path, f"{path} is neither a folder nor a {marker} file to {direction}"))
                continue
            try:
                if link and not inside(path, root):
                    skipped.append((path, f"{path} skipped: a link out of its folder"))
                    continue
                status = os.stat(path)
            except OSError as e:
                left_out.append((path, f"cannot read {path}: {e.strerror or e}"))
                continue
            if not stat.S_ISREG(status.st_mode):
                left_out.append((path, program_line(_marvek._not_regular_line, path)))
                continue
            if key not in seen:
                seen.add(key)
                chosen.append((path, companion, status.st_size))
    return chosen, skipped, refused


def files_to_inspect(paths):
    """inspect's FILEs, each folder replaced by its .lz files."""
    files = []
    for path in paths:
        if path != "-" and os.path.isdir(path):
            files += [p for p, _, _ in walk([path], "decompress")[0]]
        else:
            files.append(path)
    return files


def megabytes(count):
    return f"{count / 1e6:.1f} MB"


class Progress:
    """The progress line on a terminal, redrawn at most ten times a second."""

    def __init__(self, files, size, shown):
        self.files, self.size, self.shown = files, size, shown
        self.start = time.monotonic()
        self.drawn = 0.0

    def draw(self, done, bytes_done):
        if not self.shown:
            return
        now = time.monotonic()
        if now - self.drawn < 0.1:
            return
        self.drawn = now
        elapsed = max(now - self.start, 1e-6)
        rate = bytes_done / elapsed
        if rate > 0:
            seconds = int((self.size - bytes_done) / rate)
            left = f"{seconds // 60}:{seconds % 60:02d} left"
        else:
            left = "--:-- left"
        width = 24
        filled = width * bytes_done // self.size if self.size else width
        line = (f"[{'#' * filled}{'.' * (width - filled)}] {done}/{self.files} files, "
                f"{megabytes(bytes_done)} of {megabytes(self.size)}, {megabytes(rate)}/s, {left}")
        sys.stderr.write("\r" + line + "\x1b[K")
        sys.stderr.flush()

    def clear(self):
        if self.shown:
            sys.stderr.write("\r\x1b[K")
            sys.stderr.flush()


class Cancelled(Exception):
    """The run was stopped: a conversion in flight ends at its next block."""


class Refused(Exception):
    """A file of a folder that is not converted, told in one line."""


def default_jobs():
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


class ThreadedRun:
    """A folder's run where the module has no _FolderRun (the platforms
    without its file calls): the command line's convert() for each file on
    the threads that call work(), the conversion itself without the GIL.
    The same calls as _FolderRun."""

    def __init__(self, direction, profile, files, closed, smallest, convert):
        self.direction, self.profile, self.files = direction, profile, files
        self.closed, self.smallest, self.convert = closed, smallest, convert
        self.next = iter(range(len(files)))
        self.taking = threading.Lock()
        self.results = queue.SimpleQueue()
        self.stopping = threading.Event()
        # The conversions in flight, by path: what they read so far, and
        # their stop.
        self.watches = {}
        self.done = 0

    def one(self, path, companion):
        try:
            existing = os.lstat(companion)
        except FileNotFoundError:
            existing = None
        if existing is not None and not stat.S_ISREG(existing.st_mode):
            raise Refused(f"{companion} is not a regular file, {path} is not converted")
        watch = self.watches[path] = _marvek._Watch()
        try:
            # After the watch is known: a stop from now on reaches it.
            if self.stopping.is_set():
                raise Cancelled()
            self.convert(self.direction, self.profile, path, companion, self.closed, self.smallest, watch=watch)
        finally:
            del self.watches[path]
        return os.path.getsize(companion)

    def work(self):
        while not self.stopping.is_set():
            with self.taking:
                index = next(self.next, None)
            if index is None:
                return
            path, companion, size = self.files[index]
            line = None
            try:
                written = self.one(os.fsdecode(path), os.fsdecode(companion))
            except BaseException as e:
                if self.stopping.is_set():
                    return
                written = None
                line = os.fsencode(f"{os.fsdecode(path)}: {e.strerror or e}" if isinstance(e, OSError) else str(e))
            with self.taking:
                self.done += size
            self.results.put((index, written, line))

    def take(self, timeout):
        try:
            taken = [self.results.get(timeout=timeout)]
        except queue.Empty:
            return []
        while not self.results.empty():
            taken.append(self.results.get())
        return taken

    def stop(self):
        self.stopping.set()
        for watch in list(self.watches.values()):
            watch.stop()

    @property
    def bytes_done(self):
        return self.done + sum(w.bytes_read for w in list(self.watches.values()))


def run_folders(arguments, closed, convert):
    """Converts every file of the folders and paths given; returns False
    when one failed.  `convert` is the command line's one-file conversion,
    whose faults are exceptions that tell themselves in one line."""
    direction = arguments.command
    paths = [p for p in (arguments.input, arguments.output, *arguments.more) if p != "-"]
    quiet, verbose = arguments.quiet, arguments.verbose
    if arguments.jobs is not None and arguments.jobs < 1:
        print(f"{PROG}: --jobs must be 1 or more", file=sys.stderr)
        return False
    jobs = arguments.jobs or default_jobs()
    smallest = getattr(arguments, "smallest", False)
    chosen, skipped, refused = walk(paths, direction)
    if verbose:
        for _, line in skipped:
            print(f"{PROG}: {line}", file=sys.stderr)
    if not quiet:
        for _, line in refused:
            print(f"{PROG}: {line}", file=sys.stderr)
    total = sum(size for _, _, size in chosen)
    progress = Progress(len(chosen), total, not quiet and not verbose and sys.stderr.isatty())

    def tell(line):
        if not quiet:
            progress.clear()
            print(f"{PROG}: {line}", file=sys.stderr)

    # The largest files first, so that no long one is left to run alone at
    # the end; each worker takes the next file when it is done with one.
    order = sorted(chosen, key=lambda item: -item[2])
    files = [(os.fsencode(path), os.fsencode(companion), size) for path, companion, size in order]
    # The umask, read here before any worker runs: reading it sets it.
    umask = os.umask(0)
    os.umask(umask)
    if hasattr(_marvek, "_FolderRun"):
        # Each file from the first look at its companion to the rename in
        # the module, without the GIL: the workers never wait for it.
        run = _marvek._FolderRun(direction, arguments.profile, files, umask, smallest)
    else:
        run = ThreadedRun(direction, arguments.profile, files, closed, smallest, convert)

    done = bytes_in = bytes_out = received = 0
    failed = len(refused)
    workers = [threading.Thread(target=run.work, name=f"marvek-{k}") for k in range(min(jobs, len(order)))]
    try:
        for thread in workers:
            thread.start()
        while received < len(order):
            for index, written, line in run.take(0.1):
                received += 1
                path, companion, size = order[index]
                if line is not None:
                    failed += 1
                    tell(os.fsdecode(line))
                else:
                    done += 1
                    bytes_in += size
                    bytes_out += written
                    if verbose:
                        print(f"{path} === > {companion}")
            progress.draw(done + failed - len(refused), run.bytes_done)
    except BaseException:
        # Ctrl-C or a signal: what runs ends at its next block and removes
        # its temporary file; what has not started never starts.
        run.stop()
        # Every worker is waited for, also through a second signal: the
        # process must not end while one still has a temporary file.
        while any(thread.is_alive() for thread in workers):
            try:
                for thread in workers:
                    thread.join()
            except BaseException:
                pass
        progress.clear()
        raise
    for thread in workers:
        thread.join()
    progress.clear()
    if not quiet:
        ratio = f"{bytes_out / bytes_in * 100:.2f}%" if bytes_in else "0.00%"
        print(f"{done} converted, {failed} failed, {len(skipped)} skipped; {bytes_in} bytes in, "
              f"{bytes_out} bytes out, ratio {ratio}")
    return failed == 0
