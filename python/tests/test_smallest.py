"""The smallest parse and inspect() from Python: the smallest stream
restores, also through the built program, and is never longer than the
program's; inspect's verdicts for the programs' own files, the smallest
parse, cut streams and arbitrary bytes; and both on the command line."""

import os
import pickle
import random
import signal
import subprocess
import sys
import threading
import time

import pytest

import marvek
from conftest import inputs, program_convert, program_streams

COMMAND = [sys.executable, "-m", "marvek"]
OTHER = {"2k": "4k", "4k": "2k"}


def test_the_smallest_stream_restores_through_the_program(profile, tmp_path):
    for name, data in inputs(profile).items():
        smallest = marvek.compress(data, profile, smallest=True)
        greedy = program_streams(profile, tmp_path)[name]
        assert len(smallest) <= len(greedy), name
        restored, _, status = program_convert(profile, "d", smallest, tmp_path)
        assert status == 0 and restored == data, name


def test_a_session_reports_the_parse_and_keeps_its_window(profile):
    data = bytes(range(256)) * 20
    run, fresh = marvek.Session(profile), marvek.Session(profile)
    run.compress(data)
    fresh.compress(data)
    small = run.compress(data[:5000], smallest=True)
    assert small == marvek.compress(data[:5000], profile, smallest=True)
    assert run.report.parse == "smallest" and run.report.bytes_out == len(small)
    assert run.compress(b"abc") == fresh.compress(b"abc")
    assert run.report.parse == "greedy"


def test_inspect_tells_each_file(profile, tmp_path):
    name, data = next((n, d) for n, d in inputs(profile).items() if len(d) > 1000)
    own = program_streams(profile, tmp_path)[name]
    program = f"marvek{profile}"
    found = marvek.inspect(own)
    assert set(found) == {"2k", "4k"}
    mine = found[profile]
    assert mine == f"{program}, restores {len(data)} bytes, written by {program}'s encoder"
    assert mine.verdict == mine and mine.written_by_encoder and mine.encoder_bytes == len(own)
    assert mine.produced == len(data) and mine.restores_cleanly and mine.shape_fits
    assert not found[OTHER[profile]].shape_fits or not found[OTHER[profile]].restores_cleanly
    assert pickle.loads(pickle.dumps(mine)) == mine

    smallest = marvek.compress(data, profile, smallest=True)
    if len(smallest) < len(own):
        assert marvek.inspect(smallest)[profile] == (
            f"{program}, restores cleanly, not the programs' parse (smaller by {len(own) - len(smallest)} "
            f"bytes than {program} e would make)")
    cut = marvek.inspect(own[:-1])[profile]
    assert not cut.restores_cleanly and cut.startswith(f"{program}, does not restore cleanly: ")
    assert marvek.inspect(b"")[profile] == f"{program}, no header: the file is empty"
    for noise in (bytes(range(256)) * 3, b"\xff" * 4 + b"\x00" * 40, b"\x01\x02"):
        found = marvek.inspect(noise)
        assert all(isinstance(found[p], marvek.Inspection) for p in marvek.PROFILES)


def test_the_command_line(tmp_path):
    data = bytes(range(200)) * 30
    (tmp_path / "in.bin").write_bytes(data)
    made = subprocess.run([*COMMAND, "compress", "--profile", "2k", "--smallest", "in.bin", "small.lz"],
                          cwd=tmp_path, capture_output=True, timeout=60)
    assert made.returncode == 0 and made.stderr == b""
    small = (tmp_path / "small.lz").read_bytes()
    assert small == marvek.compress(data, "2k", smallest=True)
    (tmp_path / "empty.lz").write_bytes(b"")
    told = subprocess.run([*COMMAND, "inspect", "small.lz", "missing.lz", "empty.lz"], cwd=tmp_path,
                          capture_output=True, timeout=60)
    assert told.returncode == 1
    lines = told.stdout.decode().splitlines()
    found = marvek.inspect(small)
    assert lines == [f"small.lz: {found['2k']}", f"small.lz: {found['4k']}",
                     "empty.lz: marvek2k, no header: the file is empty",
                     "empty.lz: marvek4k, no header: the file is empty"]
    assert "missing.lz" in told.stderr.decode()


def test_inspect_tells_its_progress_and_stops_on_its_exception(profile):
    data = random.Random(5).randbytes(300000)
    packed = marvek.compress(data, profile)
    calls = []
    found = marvek.inspect(packed, progress=lambda done, total: calls.append((done, total)))
    assert found == marvek.inspect(packed)
    # A walk for each program over the file, and a restore of the file and
    # a compress of what it restores for the one whose encoder wrote it.
    assert calls and all(0 < done <= total for done, total in calls)
    assert {total for _, total in calls} == {len(packed), len(data)}

    class Stop(Exception):
        pass

    def stop(done, total):
        raise Stop

    for stream in (packed, bytes(300000)):  # compared, and a walk alone
        with pytest.raises(Stop):
            marvek.inspect(stream, progress=stop)
    with pytest.raises(TypeError):
        marvek.inspect(packed, progress=5)


def test_ctrl_c_stops_inspect_within_a_block():
    packed = marvek.compress(random.Random(6).randbytes(16 << 20), "2k")
    started = time.monotonic()
    marvek.inspect(packed)
    whole = time.monotonic() - started  # a second or more
    signalled = []

    def interrupt():
        signalled.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(whole / 5, interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            marvek.inspect(packed)
        stopped = time.monotonic()
    finally:
        timer.cancel()
    # Within a block of 64 KiB, not once the whole inspection is done.
    assert stopped - signalled[0] < whole / 2


@pytest.fixture
def small_limit(monkeypatch):
    """inspect on the command line with its limit made 100000 bytes, so that
    the sizes around it cost nothing."""
    import marvek.__main__ as command_line
    monkeypatch.setattr(command_line, "LARGEST_FILE", 100000)
    # main() takes SIGTERM, SIGHUP and SIGQUIT for the run: given back after it.
    handlers = {number: signal.getsignal(number) for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)}
    yield command_line
    for number, handler in handlers.items():
        signal.signal(number, handler)


def test_the_command_line_reads_no_more_than_the_limit(tmp_path, small_limit, capsys):
    refused = f"python3 -m marvek: {{}} {small_limit.TOO_LARGE_TO_INSPECT}\n"
    for size in (0, 65535, 65536, 99999, 100000, 100001, 200000):
        path = tmp_path / f"{size}.lz"
        path.write_bytes(bytes(size))
        status = small_limit.main(["inspect", str(path)])
        out, err = capsys.readouterr()
        if size <= 100000:
            found = marvek.inspect(bytes(size))
            assert (status, out, err) == (0, f"{path}: {found['2k']}\n{path}: {found['4k']}\n", ""), size
        else:
            assert (status, out) == (1, ""), size
            assert err == refused.format(path) + "python3 -m marvek: some files could not be inspected\n"
    # An endless device, and a pipe that delivers more than the limit: read
    # up to it, then refused; the files after them are still inspected.
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    feeder = threading.Thread(target=lambda: fifo.write_bytes(bytes(100001)))
    feeder.start()
    try:
        status = small_limit.main(["inspect", "/dev/zero", str(fifo), str(tmp_path / "0.lz")])
    finally:
        feeder.join()
    out, err = capsys.readouterr()
    assert status == 1
    assert err == (refused.format("/dev/zero") + refused.format(fifo) +
                   "python3 -m marvek: some files could not be inspected\n")
    assert out == f"{tmp_path / '0.lz'}: marvek2k, no header: the file is empty\n" \
                  f"{tmp_path / '0.lz'}: marvek4k, no header: the file is empty\n"


def test_a_file_past_the_format_s_limit_is_refused_unread(tmp_path):
    # A sparse file one byte larger than the largest file of the format:
    # refused from its size, before a byte of it is read.
    largest = marvek.compress_bound(marvek.LARGEST_INPUT)
    with open(tmp_path / "huge.lz", "wb") as huge:
        huge.truncate(largest + 1)
    told = subprocess.run([*COMMAND, "inspect", "huge.lz"], cwd=tmp_path, capture_output=True, timeout=60)
    assert (told.returncode, told.stdout) == (1, b"")
    assert told.stderr.decode().splitlines() == [
        f"python3 -m marvek: huge.lz is too large to inspect: no file of this format holds more than {largest} bytes",
        "python3 -m marvek: some files could not be inspected"]


def test_a_file_that_memory_cannot_hold_is_one_line(tmp_path, small_limit, capsys, monkeypatch):
    (tmp_path / "a.lz").write_bytes(bytes(1000))
    (tmp_path / "b.lz").write_bytes(b"")

    def no_memory(source):
        if source.name.endswith("a.lz"):
            raise MemoryError
        return bytearray()

    monkeypatch.setattr(small_limit, "read_to_inspect", no_memory)
    status = small_limit.main(["inspect", str(tmp_path / "a.lz"), str(tmp_path / "b.lz")])
    out, err = capsys.readouterr()
    assert status == 1
    assert err == (f"python3 -m marvek: cannot read {tmp_path / 'a.lz'}: not enough memory to hold it\n"
                   "python3 -m marvek: some files could not be inspected\n")
    assert out.count("b.lz: ") == 2
