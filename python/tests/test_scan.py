"""marvek.scan() and python3 -m marvek scan on images the tests make: the
programs' streams at random offsets in random bytes and in text, back to
back, padded and cut, and a stream of the smallest parse that only any=True
lists."""

import os
import random
import subprocess
import sys

import pytest

import marvek
from conftest import mixed_bytes, program_convert, text_bytes

COMMAND = [sys.executable, "-m", "marvek"]
SIZES = (0, 1, 3, 17, 18, 34, 35, 2048, 4097, 20000, 65535, 65536, 65537, 140000)


def build(pieces):
    """An image of (bytes, profile or None) pieces: what it is, and where
    the streams went as (offset, length, profile, restored)."""
    image, planted = bytearray(), []
    for data, profile in pieces:
        if profile is None:
            image += data
            continue
        stream = marvek.compress(data, profile)
        planted.append((len(image), len(stream), profile, len(data)))
        image += stream
    return bytes(image), planted


def seen(image, **options):
    return [(s.offset, s.length, s.profile, s.restored) for s in marvek.scan(image, **options) if s.kind != "clean"]


@pytest.mark.parametrize("filler", ["random", "text"])
def test_every_stream_is_found_at_random_offsets(filler):
    rng = random.Random(filler)
    make = (lambda n: rng.randbytes(n)) if filler == "random" else (lambda n: text_bytes(n, rng.random()))
    pieces = []
    for size in SIZES:
        for profile in marvek.PROFILES:
            pieces += [(make(rng.randrange(3000)), None), (mixed_bytes(size, size), profile)]
    image, planted = build(pieces + [(make(100), None)])
    assert seen(image) == planted
    assert all(s.kind == "encoder" and "encoder" in s.verdict for s in marvek.scan(image))


def test_the_programs_own_files_are_found(tmp_path):
    data = text_bytes(5000, 3)
    pieces = []
    for profile in marvek.PROFILES:
        written, _, status = program_convert(profile, "e", data, tmp_path)
        assert status == 0
        pieces += [(b"\x00" * 13, None), (written, None)]
    image, _ = build(pieces)
    assert [(s.offset, s.profile, s.restored) for s in marvek.scan(memoryview(image))] == [
        (13, "2k", 5000), (13 + len(marvek.compress(data, "2k")) + 13, "4k", 5000)]


@pytest.mark.parametrize("pad", [0x00, 0xFF, 0x20, 0x80])
def test_back_to_back_and_padded(pad):
    pieces = []
    for size in (0, 1, 40, 9000):
        pieces += [(text_bytes(size, size), "2k"), (text_bytes(size + 1, size), "4k"),
                   (bytes([pad]) * (size % 97 + 5), None)]
    image, planted = build(pieces)
    assert seen(image) == planted


@pytest.mark.parametrize("profile", marvek.PROFILES)
@pytest.mark.parametrize("part", [0.4, 0.999])
def test_a_cut_stream_is_reported_as_cut(profile, part):
    data = mixed_bytes(60000, 1)
    stream = marvek.compress(data, profile)
    kept = int(len(stream) * part)
    image = b"before it " + stream[:kept]
    [found] = marvek.scan(image)
    assert (found.offset, found.length, found.kind) == (10, kept, "cut")
    assert found.restored == len(marvek.decompress(stream[:kept], profile, strict=False))
    assert found.verdict.startswith(f"marvek{profile}, cut by the end of the file")


@pytest.mark.parametrize("profile", marvek.PROFILES)
def test_the_smallest_parse_is_listed_only_with_any(profile):
    data = text_bytes(4000, 9)
    smallest = marvek.compress(data, profile, smallest=True)
    assert smallest != marvek.compress(data, profile)
    image = b"text before " + smallest + b" text after"
    assert marvek.scan(image) == []
    clean = [s for s in marvek.scan(image, any=True) if s.offset == 12]
    assert len(clean) == 1 and clean[0].kind == "clean" and clean[0].length == len(smallest)
    assert clean[0].verdict == marvek.inspect(smallest)[profile]


@pytest.mark.parametrize("junk", [b"", b"\xff" * 3, b"\xff" * 5000, bytes(5000), text_bytes(100000, 1)])
def test_nothing_where_there_is_nothing(junk):
    assert marvek.scan(junk) == []


def test_the_command_lists_and_extracts(tmp_path):
    data = text_bytes(3000, 5)
    image, planted = build([(b"head", None), (data, "2k"), (b"\xff" * 7, None), (data, "4k"),
                            (text_bytes(2000, 6), "2k")])
    image = image[:-300]  # the last stream cut
    (tmp_path / "img.dat").write_bytes(image)
    (tmp_path / "plain.txt").write_bytes(b"nothing here")
    run = subprocess.run([*COMMAND, "scan", "--extract", "out", "img.dat", "plain.txt", "missing"], cwd=tmp_path,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert run.returncode == 1 and run.stderr.decode().count("\n") == 2
    lines = run.stdout.decode().splitlines()
    assert lines[0] == (f"img.dat: 0x00000004 {planted[0][1]} bytes, 2k, restores 3000: "
                        "marvek2k, restores 3000 bytes, written by marvek2k's encoder")
    assert lines[1].startswith(f"img.dat: {planted[1][0]:#010x} {planted[1][1]} bytes, 4k, restores 3000: ")
    assert "cut by the end of the file" in lines[2] and lines[3] == "plain.txt: no stream found"
    names = sorted(os.listdir(tmp_path / "out"))
    assert names == sorted(f"img.dat.{p[0]:08x}.{e}" for p in planted for e in ("lz", "bin"))
    for offset, length, profile, size in planted[:2]:
        assert (tmp_path / "out" / f"img.dat.{offset:08x}.lz").read_bytes() == image[offset:offset + length]
        assert (tmp_path / "out" / f"img.dat.{offset:08x}.bin").read_bytes() == data


def test_extracted_names_stay_in_the_folder(tmp_path):
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "a.lz").write_bytes(marvek.compress(b"abc" * 50, "2k"))
    run = subprocess.run([*COMMAND, "scan", "--extract", "x", "sub/../sub/a.lz"], cwd=tmp_path,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert run.returncode == 0
    assert sorted(os.listdir(tmp_path / "x")) == ["a.lz.00000000.bin", "a.lz.00000000.lz"]
    assert sorted(os.listdir(tmp_path / "sub")) == ["a.lz"]


def test_extracts_of_files_of_one_name_are_kept_apart_and_replace_nothing(tmp_path):
    streams = [marvek.compress(b"hello world " * 300, "2k"), marvek.compress(b"OTHER CONTENT " * 300, "2k")]
    for folder, stream in zip("ab", streams):
        (tmp_path / folder).mkdir()
        (tmp_path / folder / "img.dat").write_bytes(random.Random(folder).randbytes(333) + stream)
    (tmp_path / "ex").mkdir()
    (tmp_path / "ex" / "img.dat-3.0000014d.bin").write_bytes(b"the user's")
    run = subprocess.run([*COMMAND, "scan", "--extract", "ex", "a/img.dat", "b/img.dat", "a/img.dat"], cwd=tmp_path,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    # The third file's .bin is there already: left as it was, one line, status 1.
    assert run.returncode == 1
    assert run.stderr.decode() == (f"python3 -m marvek: {os.path.join('ex', 'img.dat-3.0000014d.bin')} "
                                   "exists already: not replaced\n"
                                   "python3 -m marvek: some files could not be scanned\n")
    extracted = {name: (tmp_path / "ex" / name).read_bytes() for name in os.listdir(tmp_path / "ex")}
    assert extracted == {
        "img.dat.0000014d.lz": streams[0], "img.dat.0000014d.bin": b"hello world " * 300,
        "img.dat-2.0000014d.lz": streams[1], "img.dat-2.0000014d.bin": b"OTHER CONTENT " * 300,
        "img.dat-3.0000014d.lz": streams[0], "img.dat-3.0000014d.bin": b"the user's"}


def test_a_pipe_is_scanned_as_the_file_would_be(tmp_path):
    # Streams across the edges of the blocks a pipe is read in (1 MiB).
    rng = random.Random(4)
    pieces = [(rng.randbytes(1 << 20) if k % 2 else text_bytes(3000 + k, k), "2k" if k % 3 else "4k")
              for k in range(4)]
    image, planted = build([(rng.randbytes((1 << 20) - 700), None), *pieces])
    (tmp_path / "img.dat").write_bytes(image)
    listed = []
    for source in ("img.dat", "-"):
        with open(tmp_path / "img.dat", "rb") as image_file:
            stdin = subprocess.PIPE if source == "-" else subprocess.DEVNULL
            child = subprocess.Popen([*COMMAND, "scan", source], cwd=tmp_path, stdin=stdin,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            out, err = child.communicate(image_file.read() if source == "-" else None, timeout=120)
        assert (child.returncode, err) == (0, b"")
        listed.append([line.split(": ", 1)[1] for line in out.decode().splitlines()])
    assert listed[0] == listed[1] and len(listed[0]) == len(planted)
    run = subprocess.run([*COMMAND, "scan", "-"], cwd=tmp_path, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert (run.returncode, run.stdout, run.stderr) == (0, b"standard input: no stream found\n", b"")


@pytest.mark.parametrize("piece", [4096, 5000, 12345])
def test_pieces_of_a_pipe_give_what_one_scan_gives(piece):
    import io
    from marvek._many import scan_pieces
    rng = random.Random(piece)
    for _ in range(12):
        pieces = []
        for _ in range(rng.randrange(1, 6)):
            pieces.append((rng.randbytes(rng.randrange(0, 3000)) if rng.random() < 0.5 else
                           text_bytes(rng.randrange(0, 2000), rng.randrange(100)), None))
            size = rng.choice([rng.randrange(0, 3000), rng.randrange(0, 80000), 65536])
            data = rng.randbytes(size) if rng.random() < 0.5 else text_bytes(size, rng.randrange(100))
            pieces.append((data, rng.choice(marvek.PROFILES)))
        image, _ = build(pieces)
        if rng.random() < 0.5:
            image = image[:rng.randrange(len(image) // 2, len(image))]
        whole = marvek.scan(image)
        # Each stream's bytes are taken while it is the one given.
        got = [(stream, packed()) for stream, packed in scan_pieces(io.BytesIO(image), False, piece)]
        assert [stream for stream, _ in got] == whole
        assert all(packed == image[s.offset:s.offset + s.length] for s, packed in got)
