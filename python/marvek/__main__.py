"""python3 -m marvek: compress or restore one file or pipe.

    python3 -m marvek compress --profile 2k [INPUT [OUTPUT]]
    python3 -m marvek decompress --profile 4k [INPUT [OUTPUT]]

INPUT and OUTPUT default to standard input and output, as does "-".  The
output gets exactly the bytes the program writes.  Nothing is written to
OUTPUT unless the conversion succeeds: a file is written beside it under a
temporary name and renamed over it at the end.  Errors are one line on
standard error with status 1; a usage error has status 2.  Nothing waits
for a key.
"""

import argparse
import os
import stat
import sys
import tempfile

from . import PROFILES, TruncatedError, compress, decompress

PROG = "python3 -m marvek"

# The format holds files below 2 GiB.
LARGEST_INPUT = (1 << 31) - 1


class Failure(Exception):
    """A fault of the run, told as one line on standard error."""


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog=PROG, description="Compress or restore one file or pipe in the format of marvek2k or marvek4k.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="{compress,decompress}")
    for name, help_text in (("compress", "write the bytes of `marvek2k e` / `marvek4k e`"),
                            ("decompress", "write the bytes of `marvek2k d` / `marvek4k d`")):
        command = commands.add_parser(name, help=help_text, description=help_text + ".")
        command.add_argument("--profile", required=True, choices=PROFILES,
                             help="the program whose format to use")
        command.add_argument("input", nargs="?", default="-", metavar="INPUT",
                             help="file to read (default and '-': standard input)")
        command.add_argument("output", nargs="?", default="-", metavar="OUTPUT",
                             help="file to write (default and '-': standard output)")
    return parser.parse_args(argv)


def read_input(path, command):
    # An input to compress is read no further than one byte too many.
    limit = LARGEST_INPUT + 1 if command == "compress" else -1
    if path == "-":
        data = sys.stdin.buffer.read(limit)
        name = "standard input"
    else:
        name = path
        try:
            with open(path, "rb") as f:
                # A file too large to compress is refused before it is read.
                if command == "compress" and os.fstat(f.fileno()).st_size > LARGEST_INPUT:
                    raise Failure(f"{path} is too large: this format holds files below 2 GiB")
                data = f.read(limit)
        except OSError as e:
            raise Failure(f"cannot read {path}: {e.strerror or e}")
    if len(data) > LARGEST_INPUT and command == "compress":
        raise Failure(f"{name} is too large: this format holds files below 2 GiB")
    return data


def write_output(path, data):
    if path == "-":
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
        return
    try:
        target = os.path.realpath(path)
        try:
            existing = os.stat(target)
        except FileNotFoundError:
            existing = None
        if existing is not None and not stat.S_ISREG(existing.st_mode):
            # A device or a pipe: nothing to replace, write into it.
            with open(target, "wb") as f:
                f.write(data)
            return
        folder, base = os.path.split(target)
        descriptor, temporary = tempfile.mkstemp(prefix="." + base + ".", suffix=".tmp", dir=folder)
        try:
            with os.fdopen(descriptor, "wb") as f:
                f.write(data)
                f.flush()
                os.fsync(f.fileno())
                if existing is not None:
                    mode = stat.S_IMODE(existing.st_mode)
                else:
                    umask = os.umask(0)
                    os.umask(umask)
                    mode = 0o666 & ~umask
                os.fchmod(f.fileno(), mode)
            os.replace(temporary, target)
        except BaseException:
            os.unlink(temporary)
            raise
    except OSError as e:
        raise Failure(f"cannot write {path}: {e.strerror or e}")


def run(argv):
    arguments = parse_arguments(argv)
    data = read_input(arguments.input, arguments.command)
    if arguments.command == "compress":
        result = compress(data, arguments.profile)
    else:
        try:
            result = decompress(data, arguments.profile)
        except TruncatedError as e:
            name = "standard input" if arguments.input == "-" else arguments.input
            raise Failure(f"{name} ends early: {e.produced} of {e.expected} bytes restored")
    write_output(arguments.output, result)


def main(argv=None):
    """Runs the command line; returns the exit status."""
    try:
        run(sys.argv[1:] if argv is None else argv)
    except Failure as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 1
    except BrokenPipeError:
        # The reader of standard output went away; say nothing more to it.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        print(f"{PROG}: standard output closed early", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"{PROG}: {e.strerror or e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
