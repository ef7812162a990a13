"""The module's bytes and reports against the built programs' files and
lines, for both profiles from one table."""

import re

import pytest

import marvek
from conftest import damaged_streams, inputs, program_batch, program_convert, program_streams, without_progress

ENDS_EARLY = re.compile(r"^(.*) ends early: (\d+) of (\d+) bytes restored\n", re.M)
# marvek4k's verdict on a count that differs from its header's 16 bits: the
# program's own line, which a report leaves to its caller.
MISMATCH = re.compile(r"^.* does not match its header: \d+ bytes restored, its header says \d+ modulo 65536\n", re.M)


def test_compress_gives_the_programs_bytes_and_lines(profile, tmp_path):
    wrong = []
    for name, data in inputs(profile).items():
        expected, printed, status = program_convert(profile, "e", data, tmp_path)
        assert status == 0, name
        if marvek.compress(data, profile) != expected:
            wrong.append(f"{name}: compress")
        run = marvek.Session(profile)
        if run.compress(memoryview(data)) != expected:
            wrong.append(f"{name}: Session.compress")
        if run.report != without_progress(printed).decode():
            wrong.append(f"{name}: report {run.report!r} != {without_progress(printed).decode()!r}")
    assert wrong == []


def test_decompress_gives_the_programs_bytes_and_lines(profile, tmp_path):
    streams = program_streams(profile, tmp_path)
    cases = {f"stream of {name}": s for name, s in streams.items()}
    cases.update(damaged_streams(profile, streams))
    wrong, early, mismatched = [], 0, 0
    for name, stream in cases.items():
        expected, printed, status = program_convert(profile, "d", stream, tmp_path)
        lines = printed.decode()
        end = ENDS_EARLY.search(lines)
        mismatch = MISMATCH.search(lines)
        mismatched += bool(mismatch)
        lines = MISMATCH.sub("", lines)
        assert status == (1 if end or mismatch else 0), name
        if marvek.decompress(bytearray(stream), profile, strict=False) != expected:
            wrong.append(f"{name}: decompress")
        if end:
            early += 1
            with pytest.raises(marvek.TruncatedError) as raised:
                marvek.decompress(stream, profile)
            error = raised.value
            if (error.partial, error.produced, error.expected) != (expected, int(end[2]), int(end[3])):
                wrong.append(f"{name}: TruncatedError {error.produced} of {error.expected}")
        elif marvek.decompress(stream, profile) != expected:
            wrong.append(f"{name}: strict decompress")
        named = marvek.Session(profile)
        if named.decompress(stream, strict=False, name="input") != expected:
            wrong.append(f"{name}: Session.decompress")
        if named.report != lines:
            wrong.append(f"{name}: named report {named.report!r} != {lines!r}")
        unnamed = marvek.Session(profile)
        unnamed.decompress(stream, strict=False)
        if unnamed.report != ENDS_EARLY.sub("", lines):
            wrong.append(f"{name}: report {unnamed.report!r}")
    assert wrong == []
    # Only marvek2k's header holds the whole size, so only it can tell a
    # stream that ends early; marvek4k tells a count its 16 bits deny.
    assert (early > 0) == (profile == "2k")
    assert (mismatched > 0) == (profile == "4k")


# One run of the program over these files, in this order: short inputs that
# see the window left by the conversions before them, in both directions.
BATCH = [
    ("text", ".bin"), ("window-dependent", ".bin"), ("shorter than F", ".bin"), ("stream of text", ".lz"), ("one byte", ".bin"),
    ("cut in a group", ".lz"), ("F", ".bin"), ("space and words", ".bin"), ("noise", ".lz"),
    ("shorter than F", ".bin"), ("empty", ".bin"), ("flag clear", ".lz"), ("fill then text", ".bin"),
    ("mixed 65537", ".bin"), ("F + 1", ".bin"), ("header alone", ".lz"), ("shorter than F", ".bin"),
    ("stream of shorter than F", ".lz"), ("N + 1", ".bin"), ("nothing", ".lz"), ("one byte", ".bin"),
]


def test_a_session_is_one_run_of_the_program(profile, tmp_path):
    streams = program_streams(profile, tmp_path)
    sources = dict(inputs(profile))
    sources.update({f"stream of {name}": s for name, s in streams.items()})
    sources.update(damaged_streams(profile, streams))
    files = [(f"f{i:02}{ext}", sources[name]) for i, (name, ext) in enumerate(BATCH)]
    written, printed, status = program_batch(profile, files, tmp_path)
    assert status == 1  # a marvek2k stream cut short; marvek4k streams that do not match their headers
    printed = [MISMATCH.sub("", lines) for lines in printed]
    # The second file sees the window of the first: not what a fresh run writes.
    assert written[1] != marvek.compress(files[1][1], profile)

    run = marvek.Session(profile)
    for (file, data), expected, lines in zip(files, written, printed):
        if file.endswith(".bin"):
            assert run.compress(data) == expected, file
        elif ENDS_EARLY.search(lines):
            with pytest.raises(marvek.TruncatedError) as raised:
                run.decompress(data, name=file)
            assert raised.value.partial == expected, file
        else:
            assert run.decompress(data, name=file) == expected, file
        assert run.report == lines, file

    # reset() starts a new run: its first file is the batch's first again.
    run.reset()
    assert run.report == ""
    assert run.compress(files[0][1]) == written[0]
    assert run.compress(files[1][1]) == written[1]
