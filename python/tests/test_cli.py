"""python3 -m marvek: pipes, files, statuses, and an output path that only
a successful conversion touches."""

import fcntl
import os
import pathlib
import re
import resource
import signal
import stat
import subprocess
import sys
import threading
import time

import pytest

import marvek
from conftest import BLOCK, OUTPUT_BLOCK, inputs, mixed_bytes, program_convert

COMMAND = [sys.executable, "-m", "marvek"]


def cli(arguments, folder, stdin=b"", **options):
    return subprocess.run([*COMMAND, *arguments], cwd=folder, input=stdin,
                          stdout=options.pop("stdout", subprocess.PIPE), stderr=subprocess.PIPE,
                          timeout=options.pop("timeout", 120), **options)


def one_line(stderr):
    text = stderr.decode()
    assert text.endswith("\n") and text.count("\n") == 1, text
    return text


def test_pipes_give_the_programs_bytes(profile, tmp_path):
    data = inputs(profile)["mixed 65537"]
    packed = program_convert(profile, "e", data, tmp_path)[0]
    for arguments in (["compress", "--profile", profile], ["compress", "--profile", profile, "-", "-"]):
        run = cli(arguments, tmp_path, data)
        assert (run.returncode, run.stdout, run.stderr) == (0, packed, b"")
    run = cli(["decompress", "--profile", profile], tmp_path, packed)
    assert (run.returncode, run.stdout, run.stderr) == (0, data, b"")


# A pipe named as OUTPUT (/dev/stdout, /dev/fd/1 into a pipe, whose real
# path names no file) is written directly.
@pytest.mark.parametrize("name", ["/dev/stdout", "/dev/fd/1"])
def test_a_pipe_named_as_output_is_written_directly(profile, tmp_path, name):
    data = inputs(profile)["text"]
    packed = program_convert(profile, "e", data, tmp_path)[0]
    (tmp_path / "a.txt").write_bytes(data)
    (tmp_path / "a.lz").write_bytes(packed)
    for command, source, want in (("compress", "a.txt", packed), ("decompress", "a.lz", data)):
        run = cli([command, "--profile", profile, source, name], tmp_path)
        assert (run.returncode, run.stdout, run.stderr) == (0, want, b""), (command, run.stderr)
    assert [name for name in os.listdir(tmp_path) if name.startswith(".")] == []  # no temporary file


def test_files_give_the_programs_bytes(profile, tmp_path):
    data = inputs(profile)["text"]
    packed = program_convert(profile, "e", data, tmp_path)[0]
    (tmp_path / "a.txt").write_bytes(data)
    assert cli(["compress", "--profile", profile, "a.txt", "a.lz"], tmp_path).returncode == 0
    assert (tmp_path / "a.lz").read_bytes() == packed
    run = cli(["decompress", "--profile", profile, "a.lz"], tmp_path)
    assert (run.returncode, run.stdout) == (0, data)


# Sizes on and around the blocks that the command line reads (64 KiB) and
# the codec writes (256 KiB), through every way in and out: a file or a
# pipe into a file or a pipe.  A pipe into a file gets its header written
# at the end, for the bytes read.
@pytest.mark.parametrize("size", [0, 1, BLOCK - 1, BLOCK, BLOCK + 1, OUTPUT_BLOCK - 1, OUTPUT_BLOCK,
                                  OUTPUT_BLOCK + 1, 3 * OUTPUT_BLOCK + 5])
def test_every_way_in_and_out_gives_the_programs_bytes(profile, tmp_path, size):
    data = mixed_bytes(size, size + 7)
    packed = program_convert(profile, "e", data, tmp_path)[0]
    (tmp_path / "in").write_bytes(data)
    (tmp_path / "in.lz").write_bytes(packed)
    for command, source, want in (("compress", "in", packed), ("decompress", "in.lz", data)):
        for reading in ("file", "pipe"):
            for writing in ("file", "pipe"):
                arguments = ["--profile", profile, source if reading == "file" else "-"]
                stdin = b"" if reading == "file" else (tmp_path / source).read_bytes()
                if writing == "file":
                    arguments.append("out")
                run = cli([command, *arguments], tmp_path, stdin)
                got = (tmp_path / "out").read_bytes() if writing == "file" else run.stdout
                assert (run.returncode, run.stderr) == (0, b""), (command, reading, writing)
                assert got == want, (command, reading, writing)
                (tmp_path / "out").unlink(missing_ok=True)


def umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


# The programs' rule: a created output gets its input's permission bits
# (never set-user-ID, set-group-ID or sticky) less the umask; a replaced
# one keeps its own mode less what its input does not grant.
@pytest.mark.parametrize("input_mode, existing_mode, want", [
    (0o600, None, 0o600),
    (0o755, None, 0o755),
    (0o4755, None, 0o755),
    (0o2750, None, 0o750),
    (0o666, None, 0o666),
    (0o600, 0o644, 0o600),
    (0o644, 0o640, 0o640),
    (0o755, 0o777, 0o755),
])
def test_the_output_follows_the_programs_permission_rule(tmp_path, input_mode, existing_mode, want):
    (tmp_path / "a").write_bytes(b"abc")
    os.chmod(tmp_path / "a", input_mode)
    if existing_mode is not None:
        (tmp_path / "out").write_bytes(b"old")
        os.chmod(tmp_path / "out", existing_mode)
    assert cli(["compress", "--profile", "2k", "a", "out"], tmp_path).returncode == 0
    expected = want if existing_mode is not None else want & ~umask()
    assert stat.S_IMODE((tmp_path / "out").stat().st_mode) == expected


def test_a_pipe_gives_the_usual_permissions(tmp_path):
    assert cli(["compress", "--profile", "4k", "-", "out"], tmp_path, b"abc").returncode == 0
    assert stat.S_IMODE((tmp_path / "out").stat().st_mode) == 0o666 & ~umask()


FAILURES = [
    # arguments, stdin, what the error line holds
    (["compress", "--profile", "2k", "missing", "out"], b"", "cannot read missing"),
    (["decompress", "--profile", "2k", "cut.lz", "out"], b"", "cut.lz ends early: "),
    (["decompress", "--profile", "2k", "-", "out"], "cut", "standard input ends early: "),
    (["compress", "--profile", "4k", "a", "no/such/folder/out"], b"", "cannot write no/such/folder/out"),
    (["compress", "--profile", "2k", "big", "out"], b"", "big is too large: this format holds files below 2 GiB"),
    (["compress", "--profile", "2k", "a", "out/"], b"", "cannot write out/: Not a directory"),
    (["compress", "--profile", "2k", "a", "new/"], b"", "cannot write new/: Not a directory"),
    # The same file as input and output, under every name that leads to it.
    (["compress", "--profile", "4k", "out", "out"], b"", "out and out are the same file"),
    (["compress", "--profile", "4k", "out", "./out"], b"", "out and ./out are the same file"),
    (["decompress", "--profile", "4k", "out", "hard"], b"", "out and hard are the same file"),
    (["decompress", "--profile", "2k", "soft", "out"], b"", "soft and out are the same file"),
]


@pytest.mark.parametrize("arguments, stdin, message", FAILURES)
def test_an_error_is_one_line_status_1_and_the_output_untouched(tmp_path, arguments, stdin, message):
    cut = marvek.compress(inputs("2k")["text"], "2k")[:500]
    (tmp_path / "cut.lz").write_bytes(cut)
    (tmp_path / "a").write_bytes(b"abc")
    (tmp_path / "folder").mkdir()
    (tmp_path / "out").write_bytes(b"keep me")
    os.link(tmp_path / "out", tmp_path / "hard")
    os.symlink("out", tmp_path / "soft")
    with open(tmp_path / "big", "wb") as f:  # sparse: refused by its size, never read
        f.truncate(1 << 31)
    before = sorted(os.listdir(tmp_path))
    run = cli(arguments, tmp_path, cut if stdin == "cut" else stdin)
    assert run.returncode == 1
    assert run.stdout == b""
    line = one_line(run.stderr)
    assert line.startswith("python3 -m marvek: ") and message in line, line
    assert (tmp_path / "out").read_bytes() == b"keep me"
    assert sorted(os.listdir(tmp_path)) == before  # no temporary file left behind


def test_a_fault_line_names_a_file_whose_name_is_not_utf8(tmp_path):
    # The programs' lines come from the library as bytes, the name in them
    # exactly as the file system has it.
    name = os.fsdecode(b"cut\xff.lz")
    (tmp_path / name).write_bytes(marvek.compress(inputs("2k")["text"], "2k")[:500])
    run = cli(["decompress", "--profile", "2k", name, "out"], tmp_path)
    assert run.returncode == 1
    text = run.stderr.decode("utf-8", "backslashreplace")
    assert text.startswith("python3 -m marvek: cut\\udcff.lz ends early: "), text


def test_the_numbers_of_a_stream_that_ends_early(tmp_path):
    cut = marvek.compress(inputs("2k")["text"], "2k")[:500]
    with pytest.raises(marvek.TruncatedError) as raised:
        marvek.decompress(cut, "2k")
    run = cli(["decompress", "--profile", "2k"], tmp_path, cut)
    error = raised.value
    assert one_line(run.stderr) == (f"python3 -m marvek: standard input ends early: "
                                    f"{error.produced} of {error.expected} bytes restored\n")


# marvek4k's header holds the low 16 bits of the size: a stream that is
# cut, joined to another or followed by other bytes restores to another
# count, is kept as restored and fails.  Sizes past 65536 that agree in
# the low bits pass, as do marvek2k's padded streams (capped at the size).
def header_cases():
    whole = marvek.compress(b"abcd" * 257, "4k")
    other = marvek.compress(b"xyz" * 100, "4k")
    padded = marvek.compress(b"abcd" * 257, "2k") + b"\xff" * 40
    return {
        "whole": ("4k", whole, 1028),
        "past 65536": ("4k", marvek.compress(b"\x01" * 65541 + b"q", "4k"), None),
        "cut": ("4k", whole[:100], 1028),
        "joined": ("4k", whole + other, 1028),
        "trailing bytes": ("4k", whole + b"\x80garbage", 1028),
        "header cut": ("4k", b"\x07\x00", 7),
        "marvek2k padded": ("2k", padded, None),
    }


@pytest.mark.parametrize("case", header_cases())
def test_a_marvek4k_stream_that_does_not_match_its_header_fails_and_is_kept(tmp_path, case):
    profile, stream, said = header_cases()[case]
    restored = marvek.decompress(stream, profile, strict=False)
    failing = said is not None and len(restored) % 65536 != said
    (tmp_path / "s.lz").write_bytes(stream)
    for arguments, name in ((["s.lz", "out"], "s.lz"), (["-", "out"], "standard input")):
        run = cli(["decompress", "--profile", profile, *arguments], tmp_path, stream)
        assert (tmp_path / "out").read_bytes() == restored
        if failing:
            assert run.returncode == 1
            assert one_line(run.stderr) == (f"python3 -m marvek: {name} does not match its header: "
                                            f"{len(restored)} bytes restored, its header says {said} modulo 65536\n")
        else:
            assert (run.returncode, run.stderr) == (0, b"")
        (tmp_path / "out").unlink()


@pytest.mark.parametrize("arguments", [
    [], ["compress"], ["compress", "--profile", "3k"], ["pack", "--profile", "2k"],
    ["decompress", "--strict", "--profile", "2k"],
])
def test_a_usage_error_is_status_2(tmp_path, arguments):
    run = cli(arguments, tmp_path)
    assert run.returncode == 2
    assert run.stdout == b"" and run.stderr.startswith(b"usage: python3 -m marvek")


def test_version():
    version = re.search(r"project\(marvek VERSION (\S+)",
                        (pathlib.Path(__file__).parents[2] / "CMakeLists.txt").read_text()).group(1)
    assert marvek.__version__ == version
    run = subprocess.run([*COMMAND, "--version"], stdout=subprocess.PIPE, timeout=60)
    assert (run.returncode, run.stdout) == (0, f"python3 -m marvek {version}\n".encode())


def refused(run, message):
    assert run.returncode == 1
    line = one_line(run.stderr)
    assert line == f"python3 -m marvek: {message}\n", line


# The input named by a descriptor, or standard output or input that is
# the other side: each is the same file as the other side once open.
@pytest.mark.parametrize("how", ["/dev/fd/N", "appended to", "read from"])
def test_a_file_reached_as_opened_is_the_same_file(tmp_path, how):
    data = inputs("2k")["text"]
    (tmp_path / "a").write_bytes(data)
    if how == "/dev/fd/N":
        with open(tmp_path / "a", "ab") as f:
            name = f"/dev/fd/{f.fileno()}"
            run = cli(["compress", "--profile", "2k", "a", name], tmp_path, pass_fds=[f.fileno()])
        refused(run, f"a and {name} are the same file")
    elif how == "appended to":
        with open(tmp_path / "a", "ab") as f:
            run = cli(["compress", "--profile", "2k", "a"], tmp_path, stdout=f)
        refused(run, "a and standard output are the same file")
    else:
        with open(tmp_path / "a", "rb") as f:
            run = subprocess.run([*COMMAND, "compress", "--profile", "2k", "-", "a"], cwd=tmp_path, stdin=f,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        refused(run, "standard input and a are the same file")
    assert (tmp_path / "a").read_bytes() == data
    assert os.listdir(tmp_path) == ["a"]


def test_a_pipe_named_twice_is_refused_before_it_is_opened(tmp_path):
    os.mkfifo(tmp_path / "p")
    run = cli(["compress", "--profile", "2k", "p", "p"], tmp_path, timeout=30)
    refused(run, "p and p are the same file")


@pytest.mark.parametrize("closed, command, message", [
    (0, ["compress", "--profile", "2k"], "standard input is closed"),
    (1, ["compress", "--profile", "2k", "a"], "standard output is closed"),
    (1, ["decompress", "--profile", "4k", "-", "-"], "standard output is closed"),
])
def test_a_closed_standard_stream_is_one_line(tmp_path, closed, command, message):
    (tmp_path / "a").write_bytes(b"abc")
    run = subprocess.run([*COMMAND, *command], cwd=tmp_path, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, timeout=60, preexec_fn=lambda: os.close(closed))
    refused(run, message)
    assert os.listdir(tmp_path) == ["a"]


def test_a_closed_standard_error_takes_no_file(tmp_path):
    # Without /dev/null in its place, the output file would take
    # descriptor 2 and the error line would go into it.
    (tmp_path / "cut").write_bytes(marvek.compress(inputs("2k")["text"], "2k")[:300])
    run = subprocess.run([*COMMAND, "decompress", "--profile", "2k", "cut", "out"], cwd=tmp_path,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=60,
                         preexec_fn=lambda: os.close(2))
    assert run.returncode == 1
    assert sorted(os.listdir(tmp_path)) == ["cut"]


def test_compressed_bytes_are_not_written_to_a_terminal(tmp_path):
    primary, secondary = os.openpty()
    try:
        run = subprocess.run([*COMMAND, "compress", "--profile", "2k"], cwd=tmp_path, input=b"abc",
                             stdout=secondary, stderr=subprocess.PIPE, timeout=60)
        refused(run, "compressed data not written to a terminal: name an OUTPUT or redirect standard output")
        # Restored bytes are what a person may want to read there.
        run = subprocess.run([*COMMAND, "decompress", "--profile", "2k"], cwd=tmp_path,
                             input=marvek.compress(b"hello\n", "2k"), stdout=secondary, stderr=subprocess.PIPE,
                             timeout=60)
        assert (run.returncode, run.stderr) == (0, b"")
    finally:
        os.close(primary)
        os.close(secondary)


# Unbuffered, standard output is a raw file whose write may take only part
# of the bytes; into a pipe that does not block, every byte must still
# arrive, in order.
@pytest.mark.parametrize("unbuffered", [["-u"], []])
def test_every_byte_reaches_a_pipe_that_does_not_block(tmp_path, unbuffered):
    data = mixed_bytes(3 * OUTPUT_BLOCK + 11, 3)
    (tmp_path / "a.lz").write_bytes(marvek.compress(data, "4k"))
    reading, writing = os.pipe()
    fcntl.fcntl(writing, fcntl.F_SETFL, fcntl.fcntl(writing, fcntl.F_GETFL) | os.O_NONBLOCK)
    environment = dict(os.environ, PYTHONUNBUFFERED="1") if not unbuffered else None
    child = subprocess.Popen([sys.executable, *unbuffered, "-m", "marvek", "decompress", "--profile", "4k", "a.lz"],
                             cwd=tmp_path, stdout=writing, stderr=subprocess.PIPE, env=environment)
    os.close(writing)
    got = bytearray()
    with os.fdopen(reading, "rb") as pipe:
        while chunk := pipe.read(4096):
            got += chunk
            time.sleep(0.0005)  # a slow reader, so that the pipe fills
    assert (child.wait(timeout=120), child.stderr.read()) == (0, b"")
    assert got == data


def no_core_file():
    """A child's setting: SIGQUIT ends it without a core file in the folder."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT])
def test_a_signal_leaves_nothing_behind(tmp_path, number):
    (tmp_path / "out").write_bytes(b"keep me")
    child = subprocess.Popen([*COMMAND, "compress", "--profile", "2k", "-", "out"], cwd=tmp_path,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             preexec_fn=no_core_file)
    child.stdin.write(mixed_bytes(3 * BLOCK, 5))
    child.stdin.flush()
    deadline = time.monotonic() + 60
    while len(os.listdir(tmp_path)) < 2 and time.monotonic() < deadline:
        time.sleep(0.01)
    assert len(os.listdir(tmp_path)) == 2, "no temporary file was made"
    child.send_signal(number)
    status = child.wait(timeout=60)
    child.stdin.close()
    # Ctrl-C ends with status 130; the others end by the signal itself.
    assert status == (130 if number == signal.SIGINT else -number)
    assert os.listdir(tmp_path) == ["out"]
    assert (tmp_path / "out").read_bytes() == b"keep me"


def endless_stream(into, stop):
    """A header whose size writes nothing, then groups of the longest
    pairs for ever (until the reader goes)."""
    group = b"\x00" + bytes([31 << 3, 0]) * 8  # marvek2k: eight pairs of 34 bytes
    block = group * 4096
    try:
        into.write(bytes.fromhex("00000080"))
        while not stop.is_set():
            into.write(block)
    except (BrokenPipeError, ValueError):
        pass


def test_a_stream_that_never_ends_stops_at_4_gib(tmp_path):
    (tmp_path / "out").write_bytes(b"keep me")
    child = subprocess.Popen([*COMMAND, "decompress", "--profile", "2k", "-", "out"], cwd=tmp_path,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    stop = threading.Event()
    feeder = threading.Thread(target=endless_stream, args=(child.stdin, stop))
    feeder.start()
    try:
        status = child.wait(timeout=600)
    finally:
        stop.set()
        feeder.join()
    refused(subprocess.CompletedProcess([], status, b"", child.stderr.read()),
            "standard input does not end: it restores to 4 GiB or more, out is left as it was")
    assert os.listdir(tmp_path) == ["out"]
    assert (tmp_path / "out").read_bytes() == b"keep me"
