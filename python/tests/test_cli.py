"""python3 -m marvek: pipes, files, statuses, and an output path that only
a successful conversion touches."""

import os
import subprocess
import sys

import pytest

import marvek
from conftest import inputs, program_convert


def cli(arguments, folder, stdin=b""):
    return subprocess.run([sys.executable, "-m", "marvek", *arguments], cwd=folder, input=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)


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


def test_files_give_the_programs_bytes(profile, tmp_path):
    data = inputs(profile)["text"]
    packed = program_convert(profile, "e", data, tmp_path)[0]
    (tmp_path / "a.txt").write_bytes(data)
    assert cli(["compress", "--profile", profile, "a.txt", "a.lz"], tmp_path).returncode == 0
    assert (tmp_path / "a.lz").read_bytes() == packed
    run = cli(["decompress", "--profile", profile, "a.lz"], tmp_path)
    assert (run.returncode, run.stdout) == (0, data)
    # The output may be the input itself: it is read whole first.
    assert cli(["decompress", "--profile", profile, "a.lz", "a.lz"], tmp_path).returncode == 0
    assert (tmp_path / "a.lz").read_bytes() == data


def test_a_new_output_gets_the_usual_permissions(tmp_path):
    (tmp_path / "a").write_bytes(b"abc")
    (tmp_path / "old").write_bytes(b"")
    os.chmod(tmp_path / "old", 0o640)
    assert cli(["compress", "--profile", "2k", "a", "new"], tmp_path).returncode == 0
    assert cli(["compress", "--profile", "2k", "a", "old"], tmp_path).returncode == 0
    umask = os.umask(0)
    os.umask(umask)
    assert (tmp_path / "new").stat().st_mode & 0o777 == 0o666 & ~umask
    assert (tmp_path / "old").stat().st_mode & 0o777 == 0o640


FAILURES = [
    # arguments, stdin, what the error line holds
    (["compress", "--profile", "2k", "missing", "out"], b"", "cannot read missing"),
    (["decompress", "--profile", "2k", "cut.lz", "out"], b"", "cut.lz ends early: "),
    (["decompress", "--profile", "2k", "-", "out"], "cut", "standard input ends early: "),
    (["compress", "--profile", "4k", "folder", "out"], b"", "cannot read folder"),
    (["compress", "--profile", "4k", "a", "no/such/folder/out"], b"", "cannot write no/such/folder/out"),
    (["compress", "--profile", "2k", "big", "out"], b"", "big is too large: this format holds files below 2 GiB"),
]


@pytest.mark.parametrize("arguments, stdin, message", FAILURES)
def test_an_error_is_one_line_status_1_and_the_output_untouched(tmp_path, arguments, stdin, message):
    cut = marvek.compress(inputs("2k")["text"], "2k")[:500]
    (tmp_path / "cut.lz").write_bytes(cut)
    (tmp_path / "a").write_bytes(b"abc")
    (tmp_path / "folder").mkdir()
    (tmp_path / "out").write_bytes(b"keep me")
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


def test_the_numbers_of_a_stream_that_ends_early(tmp_path):
    cut = marvek.compress(inputs("2k")["text"], "2k")[:500]
    with pytest.raises(marvek.TruncatedError) as raised:
        marvek.decompress(cut, "2k")
    run = cli(["decompress", "--profile", "2k"], tmp_path, cut)
    error = raised.value
    assert one_line(run.stderr) == (f"python3 -m marvek: standard input ends early: "
                                    f"{error.produced} of {error.expected} bytes restored\n")


@pytest.mark.parametrize("arguments", [
    [], ["compress"], ["compress", "--profile", "3k"], ["pack", "--profile", "2k"],
    ["compress", "--profile", "2k", "a", "b", "c"], ["decompress", "--strict", "--profile", "2k"],
])
def test_a_usage_error_is_status_2(tmp_path, arguments):
    run = cli(arguments, tmp_path)
    assert run.returncode == 2
    assert run.stdout == b"" and run.stderr.startswith(b"usage: python3 -m marvek")
