"""python3 -m marvek compress/decompress/inspect on folders: the programs'
bytes for each file dropped alone, whatever the number of jobs; the
programs' marker rules; links kept inside the tree; failures that stop
nothing; and Ctrl-C, which leaves no temporary file and only whole
outputs."""

import os
import pty
import re
import resource
import signal
import stat
import subprocess
import sys
import time

import pytest

import marvek
from conftest import mixed_bytes, program, text_bytes

COMMAND = [sys.executable, "-m", "marvek"]
# The command line where the module has no _FolderRun (as on Windows): the
# files of a folder go through the command line's own conversion.
WITHOUT_FOLDER_RUN = [sys.executable, "-c", "import sys, marvek._marvek as m; del m._FolderRun; "
                      "from marvek.__main__ import main; sys.exit(main())"]
# Sizes around the edges the codec and its blocks cross.
SIZES = (0, 1, 17, 18, 34, 35, 2047, 2048, 4096, 65535, 65536, 65537, 262143, 262144, 262145, 300000)


def cli(arguments, folder, **options):
    command = WITHOUT_FOLDER_RUN if options.pop("fallback", False) else COMMAND
    return subprocess.run([*command, *arguments], cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=options.pop("timeout", 300), **options)


# Both ways a folder's files are converted.
@pytest.fixture(params=["module", "fallback"])
def fallback(request):
    return request.param == "fallback"


def tree(root, count):
    """A folder tree of `count` .bin files of mixed sizes, and other files."""
    files = {}
    for k in range(count):
        name = root / f"d{k % 4}" / ("deep" if k % 3 == 0 else "") / f"f{k}.bin"
        name.parent.mkdir(parents=True, exist_ok=True)
        data = mixed_bytes(SIZES[k % len(SIZES)] + k, k) if k % 2 else text_bytes(SIZES[k % len(SIZES)], k)
        name.write_bytes(data)
        files[name] = data
    (root / "d0" / "notes.txt").write_bytes(b"not a file to convert")
    return files


@pytest.mark.parametrize("profile", marvek.PROFILES)
def test_a_folder_gives_the_programs_bytes_for_each_file_alone(profile, tmp_path, fallback):
    files = tree(tmp_path / "t", 28)
    run = cli(["compress", "--profile", profile, "--jobs", "4", "t"], tmp_path, fallback=fallback)
    assert run.returncode == 0, run.stderr
    assert run.stderr == b""
    total_in = sum(len(d) for d in files.values())
    total_out = sum(len(marvek.compress(d, profile)) for d in files.values())
    assert run.stdout.decode() == (f"28 converted, 0 failed, 0 skipped; {total_in} bytes in, {total_out} bytes out, "
                                   f"ratio {total_out / total_in * 100:.2f}%\n")
    # The program, one dropped file at a time, in a copy of each file.
    alone = tmp_path / "alone"
    alone.mkdir()
    for k, (name, data) in enumerate(files.items()):
        (alone / f"{k}.bin").write_bytes(data)
        subprocess.run([program(profile), f"{k}.bin"], cwd=alone, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, timeout=60)
        assert name.with_suffix(".lz").read_bytes() == (alone / f"{k}.lz").read_bytes(), name
    # And back, on another number of jobs.
    for name in files:
        name.unlink()
    run = cli(["decompress", "--profile", profile, "--jobs", "3", "--quiet", "t"], tmp_path, fallback=fallback)
    assert run.returncode == 0 and run.stdout == b"" and run.stderr == b""
    for name, data in files.items():
        assert name.read_bytes() == data


def test_marker_rules_links_and_failures(tmp_path, fallback):
    root = tmp_path / "t"
    (root / "old.bin").mkdir(parents=True)
    (root / "old.bin" / "x.bin").write_bytes(b"refused: the folder holds .bin")
    (root / "x.bin.lz").write_bytes(b"refused: .bin does not end it")
    (root / "fine.lz").write_bytes(marvek.compress(b"fine" * 100, "2k"))
    (root / "early.lz").write_bytes(marvek.compress(b"early" * 100, "2k")[:-5])
    (root / "early.bin").write_bytes(b"kept as it was")
    outside = tmp_path / "outside.lz"
    outside.write_bytes(marvek.compress(b"outside", "2k"))
    (root / "link.lz").symlink_to(outside)
    (root / "inside.lz").symlink_to(root / "fine.lz")
    run = cli(["decompress", "--profile", "2k", "--verbose", "t"], tmp_path, fallback=fallback)
    assert run.returncode == 1
    err = run.stderr.decode()
    assert "early.lz ends early" in err and "link.lz skipped: a link out of its folder" in err
    assert "old.bin/x.bin skipped" in err and "x.bin.lz skipped" in err
    lines = run.stdout.decode().splitlines()
    assert sorted(lines[:-1]) == [f"t/{n}.lz === > t/{n}.bin" for n in ("fine", "inside")]
    assert lines[-1].startswith("2 converted, 1 failed, 3 skipped; ")
    assert (root / "fine.bin").read_bytes() == b"fine" * 100 and (root / "inside.bin").read_bytes() == b"fine" * 100
    assert (root / "early.bin").read_bytes() == b"kept as it was"
    assert not (root / "link.bin").exists() and not (tmp_path / "outside.bin").exists()
    assert not [n for n in os.listdir(root) if n.endswith(".tmp")]


@pytest.mark.parametrize("arguments", [["folder", "out"], ["out", "folder"], ["a", "b", "c"]])
def test_a_path_named_that_does_not_convert_fails_and_is_left_alone(tmp_path, arguments):
    (tmp_path / "folder").mkdir()
    for name in ("out", "a", "b", "c"):
        (tmp_path / name).write_bytes(b"keep me")
    run = cli(["compress", "--profile", "2k", *arguments], tmp_path)
    assert run.returncode == 1
    named = [a for a in arguments if a != "folder"]
    assert run.stderr.decode().splitlines() == [
        f"python3 -m marvek: {name} is neither a folder nor a .bin file to compress" for name in named]
    assert run.stdout.decode().startswith(f"0 converted, {len(named)} failed, 0 skipped; ")
    assert sorted(os.listdir(tmp_path)) == ["a", "b", "c", "folder", "out"]
    assert (tmp_path / "out").read_bytes() == b"keep me" and os.listdir(tmp_path / "folder") == []


def test_inspect_takes_folders(tmp_path):
    (tmp_path / "t" / "s").mkdir(parents=True)
    (tmp_path / "t" / "s" / "a.lz").write_bytes(marvek.compress(b"abc" * 9, "4k"))
    (tmp_path / "t" / "b.bin").write_bytes(b"not inspected")
    run = cli(["inspect", "t"], tmp_path)
    assert run.returncode == 0
    assert run.stdout.decode().splitlines()[1] == (
        f"{os.path.join('t', 's', 'a.lz')}: marvek4k, restores 27 bytes, written by marvek4k's encoder")


def test_two_files_a_drop_would_convert_are_both_converted(tmp_path):
    # As `compress *.bin` gives them: b.bin is a file to convert, never an
    # output to replace.
    (tmp_path / "a.bin").write_bytes(b"first" * 50)
    (tmp_path / "b.bin").write_bytes(b"second" * 50)
    run = cli(["compress", "--profile", "2k", "a.bin", "b.bin"], tmp_path)
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "b.bin").read_bytes() == b"second" * 50
    for name in ("a", "b"):
        data = (tmp_path / f"{name}.bin").read_bytes()
        assert (tmp_path / f"{name}.lz").read_bytes() == marvek.compress(data, "2k")
    # A name that is no file yet stays the explicit form's OUTPUT.
    run = cli(["compress", "--profile", "2k", "a.bin", "c.bin"], tmp_path)
    assert run.returncode == 0 and (tmp_path / "c.bin").read_bytes() == marvek.compress(b"first" * 50, "2k")


@pytest.mark.parametrize("companion", ["fifo", "link", "folder"])
def test_a_companion_that_is_no_regular_file_is_left_alone(tmp_path, companion, fallback):
    root = tmp_path / "t"
    root.mkdir()
    (root / "a.bin").write_bytes(b"abc" * 30)
    (root / "b.bin").write_bytes(b"def" * 30)
    (tmp_path / "elsewhere").write_bytes(b"keep me")
    if companion == "fifo":
        os.mkfifo(root / "a.lz")
    elif companion == "link":
        (root / "a.lz").symlink_to(tmp_path / "elsewhere")
    else:
        (root / "a.lz").mkdir()
    run = cli(["compress", "--profile", "4k", "t"], tmp_path, timeout=60, fallback=fallback)
    assert run.returncode == 1
    assert run.stderr.decode() == f"python3 -m marvek: t/a.lz is not a regular file, t/a.bin is not converted\n"
    assert run.stdout.decode().startswith("1 converted, 1 failed, 0 skipped; ")
    assert (root / "b.lz").read_bytes() == marvek.compress(b"def" * 30, "4k")
    assert (tmp_path / "elsewhere").read_bytes() == b"keep me"
    assert sorted(os.listdir(root)) == ["a.bin", "a.lz", "b.bin", "b.lz"]


def test_failures_that_keep_an_output_or_leave_it_as_it_was(tmp_path, fallback):
    root = tmp_path / "t"
    root.mkdir()
    # marvek4k's header holds 16 bits of the size: bytes after the stream
    # restore to another count, and the output is kept as restored.
    packed = marvek.compress(b"joined" * 50, "4k")
    (root / "joined.lz").write_bytes(packed + packed)
    (root / "fine.lz").write_bytes(packed)
    # A companion that is the file itself, by a second name.
    (root / "same.lz").write_bytes(packed)
    os.link(root / "same.lz", root / "same.bin")
    run = cli(["decompress", "--profile", "4k", "t"], tmp_path, fallback=fallback)
    assert run.returncode == 1
    restored = marvek.decompress(packed + packed, "4k", strict=False)
    assert sorted(run.stderr.decode().splitlines()) == [
        f"python3 -m marvek: t/joined.lz does not match its header: {len(restored)} bytes restored, "
        f"its header says 300 modulo 65536",
        "python3 -m marvek: t/same.lz and t/same.bin are the same file"]
    assert run.stdout.decode().startswith(f"1 converted, 2 failed, 0 skipped; {len(packed)} bytes in, 300 bytes out")
    assert (root / "joined.bin").read_bytes() == restored
    assert (root / "same.bin").read_bytes() == packed and (root / "fine.bin").read_bytes() == b"joined" * 50
    assert not [n for n in os.listdir(root) if n.endswith(".tmp")]


def test_outputs_get_the_programs_permissions(tmp_path, fallback):
    # Created: the input's bits less the umask.  Replaced: the old output's
    # bits less what the input does not grant.
    root = tmp_path / "t"
    root.mkdir()
    cases = {"created": (0o755, None, 0o750), "narrowed": (0o640, 0o666, 0o640), "kept": (0o777, 0o604, 0o604)}
    for name, (given, before, _) in cases.items():
        (root / f"{name}.bin").write_bytes(name.encode() * 40)
        os.chmod(root / f"{name}.bin", given)
        if before is not None:
            (root / f"{name}.lz").write_bytes(b"from before")
            os.chmod(root / f"{name}.lz", before)
    run = cli(["compress", "--profile", "2k", "--quiet", "t"], tmp_path, fallback=fallback,
              preexec_fn=lambda: os.umask(0o027))
    assert run.returncode == 0, run.stderr
    for name, (_, _, mode) in cases.items():
        assert stat.S_IMODE(os.stat(root / f"{name}.lz").st_mode) == mode, name
        assert (root / f"{name}.lz").read_bytes() == marvek.compress(name.encode() * 40, "2k")


def test_a_terminal_gets_a_progress_line(tmp_path):
    root = tmp_path / "t"
    root.mkdir()
    for k in range(6):
        (root / f"f{k}.bin").write_bytes(mixed_bytes(200000, k))
    leader, follower = pty.openpty()
    try:
        run = subprocess.run([*COMMAND, "compress", "--profile", "2k", "--jobs", "2", "t"], cwd=tmp_path,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=follower, timeout=120)
        os.close(follower)
        follower = None
        shown = b""
        while True:
            try:
                got = os.read(leader, 65536)
            except OSError:  # the terminal's other side is closed: all is read
                break
            if not got:
                break
            shown += got
    finally:
        os.close(leader)
        if follower is not None:
            os.close(follower)
    assert run.returncode == 0
    text = shown.decode()
    assert re.search(r"\[[#.]{24}\] \d/6 files, [\d.]+ MB of 1\.2 MB, [\d.]+ MB/s, (\d+:\d\d|--:--) left", text), text
    assert text.endswith("\r\x1b[K")  # cleared before the summary
    assert run.stdout.decode().startswith("6 converted, 0 failed, 0 skipped; 1200000 bytes in, ")


def test_what_a_killed_run_left_behind_is_ignored(tmp_path):
    root = tmp_path / "t"
    root.mkdir()
    (root / "a.bin").write_bytes(b"abc")
    (root / ".a.lz.Xq3_z9.tmp").write_bytes(b"cut")
    (root / ".a.bin.k2jd81ab.tmp").write_bytes(b"cut")
    run = cli(["compress", "--profile", "2k", "--verbose", "t"], tmp_path)
    assert (run.returncode, run.stderr) == (0, b"")
    assert run.stdout.decode().splitlines()[-1].startswith("1 converted, 0 failed, 0 skipped; ")


# Ctrl-C ends the run with status 130; SIGTERM and SIGQUIT end it by the
# signal.
@pytest.mark.parametrize("number, status",
                         [(signal.SIGINT, 130), (signal.SIGTERM, -signal.SIGTERM), (signal.SIGQUIT, -signal.SIGQUIT)])
def test_a_stop_leaves_whole_outputs_and_no_temporary_file(tmp_path, number, status):
    root = tmp_path / "t"
    root.mkdir()
    block = os.urandom(1 << 20)
    for k in range(40):
        (root / f"f{k:02}.bin").write_bytes(block * 8 + bytes([k]))
    # An output from before, which the stop must leave as it was or whole.
    (root / "f39.lz").write_bytes(b"from before")
    # (Without a core file in the folder on SIGQUIT.)
    process = subprocess.Popen([*COMMAND, "compress", "--profile", "4k", "--jobs", "3", "t"], cwd=tmp_path,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
    # Stopped once some files are done and others are in flight.
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        names = os.listdir(root)
        if len([n for n in names if n.endswith(".lz")]) > 1 and [n for n in names if n.endswith(".tmp")]:
            break
        time.sleep(0.01)
    process.send_signal(number)
    stopped = time.monotonic()
    process.communicate(timeout=60)
    assert time.monotonic() - stopped < 1.0
    assert process.returncode == status
    names = os.listdir(root)
    assert not [n for n in names if not n.endswith((".bin", ".lz"))], names
    finished = [n for n in names if n.endswith(".lz")]
    assert len(finished) < 40
    for name in finished:
        packed = (root / name).read_bytes()
        if name == "f39.lz" and packed == b"from before":
            continue
        data = (root / name[:-3]).with_suffix(".bin").read_bytes()
        assert packed == marvek.compress(data, "4k"), name
