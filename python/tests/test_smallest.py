"""The smallest parse and inspect() from Python: the smallest stream
restores, also through the built program, and is never longer than the
program's; inspect's verdicts for the programs' own files, the smallest
parse, cut streams and arbitrary bytes; and both on the command line."""

import pickle
import subprocess
import sys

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
