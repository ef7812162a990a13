"""Many files at once for python3 -m marvek: the streams inside larger files
(scan).

    python3 -m marvek scan [--any] [--extract DIR] FILE...

scan prints a line for each stream found in each FILE: where it starts (in
hexadecimal), its length, its program, what it restores and the verdict in
inspect's words.  --extract DIR writes each stream as NAME.OFFSET.lz and
what it restores as NAME.OFFSET.bin into DIR, each whole or not at all.
"""

import mmap
import os
import sys
import tempfile

from . import decompress, scan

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


class Image:
    """A file's bytes: mapped when it is a regular file (of any size),
    else read whole."""

    def __init__(self, path, closed):
        self.mapping = None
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
            self.bytes = sys.stdin.buffer.read()
            return
        self.name = path
        self.stem = os.path.basename(os.path.normpath(path)) or "image"
        with open(path, "rb") as file:
            status = os.fstat(file.fileno())
            size = status.st_size
            self.mode = status.st_mode & 0o777 & self.mode
            if os.path.isfile(path) and size > 0:
                self.mapping = mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)
                self.bytes = self.mapping
            else:
                self.bytes = file.read()

    def close(self):
        if self.mapping is not None:
            self.mapping.close()


def write_whole(folder, name, data, mode):
    """Writes `data` as folder/name, under a temporary name first: the file
    is there whole or not at all.  `name` is one name, never a path."""
    descriptor, temporary = tempfile.mkstemp(prefix="." + name + ".", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(descriptor, "wb") as file:
            os.fchmod(file.fileno(), mode)
            file.write(data)
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, os.path.join(folder, name))
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def extract(folder, image, stream):
    start = stream.offset
    packed = image.bytes[start:start + stream.length]
    stem = f"{image.stem}.{stream.offset:08x}"
    write_whole(folder, stem + ".lz", packed, image.mode)
    write_whole(folder, stem + ".bin", decompress(packed, stream.profile, strict=False), image.mode)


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
    for path in arguments.files:
        try:
            image = Image(path, closed)
        except OSError as e:
            print(f"{PROG}: cannot read {path}: {e.strerror or e}", file=sys.stderr)
            every_one = False
            continue
        try:
            found = scan(image.bytes, any=arguments.any)
            if not found:
                print(f"{image.name}: no stream found")
            for stream in found:
                print(scan_line(image.name, stream))
                if folder is not None:
                    try:
                        extract(folder, image, stream)
                    except OSError as e:
                        print(f"{PROG}: cannot write into {folder}: {e.strerror or e}", file=sys.stderr)
                        every_one = False
            sys.stdout.flush()
        finally:
            image.close()
    return every_one
