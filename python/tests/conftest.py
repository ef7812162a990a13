"""What the tests of the module share: the built programs, runs of them, and
the table of inputs that every exactness test goes through for both
profiles.

The programs come from MARVEK_2K and MARVEK_4K in the environment (CTest
sets them to the programs of its build); the module from PYTHONPATH.
"""

import os
import random
import re
import subprocess

import pytest

import marvek

# The profiles' constants: window N, longest match F, fill byte.
WINDOW = {"2k": 2048, "4k": 4096}
LONGEST = {"2k": 34, "4k": 18}
FILL = {"2k": 0xFF, "4k": 0x20}
# The codec reads, writes and restores in blocks of 64 KiB and 256 KiB.
BLOCK = 1 << 16
OUTPUT_BLOCK = 1 << 18

# The programs' progress lines, "%12ld\r", stand in front of the next line.
PROGRESS = re.compile(rb" *\d+\r")
CLOSING = b" end of files \n\n press enter\n"


def program(profile):
    variable = "MARVEK_" + profile.upper()
    path = os.environ.get(variable)
    if not path:
        pytest.fail(f"{variable} must name the built marvek{profile} (CTest sets it)")
    return os.path.abspath(path)


def run_program(profile, arguments, folder):
    """Runs a program in `folder` with standard input closed."""
    return subprocess.run([program(profile), *arguments], cwd=folder, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)


def without_progress(text):
    return PROGRESS.sub(b"", text)


def program_convert(profile, option, data, folder):
    """The explicit form on one file: (bytes written, stdout, status)."""
    source, target = folder / "input", folder / "output"
    source.write_bytes(data)
    if target.exists():
        target.unlink()
    run = run_program(profile, [option, "input", "output"], folder)
    return target.read_bytes(), run.stdout, run.returncode


def program_batch(profile, files, folder):
    """One drag-and-drop run over `files`, a list of (name, bytes) with names
    ending in .bin or .lz.  Returns the bytes written for each, what the run
    printed for each file (the "**" line and progress lines taken out), and
    the status."""
    for name, data in files:
        (folder / name).write_bytes(data)
    run = run_program(profile, [name for name, _ in files], folder)
    assert run.stdout.endswith(CLOSING), run.stdout[-200:]
    segments = re.split(rb"\*\*[^\n]* === > [^\n]* \n", run.stdout[:-len(CLOSING)])
    assert segments[0] == b"" and len(segments) == len(files) + 1, run.stdout[:400]
    written = []
    for name, _ in files:
        companion = name[:-4] + ".lz" if name.endswith(".bin") else name[:-3] + ".bin"
        written.append((folder / companion).read_bytes())
    return written, [without_progress(s).decode() for s in segments[1:]], run.returncode


def text_bytes(size, seed):
    """Text of words and lines, as a person writes it."""
    rng = random.Random(seed)
    words = ("the of and a to in is you that it he was for on are as with his they at be this "
             "window match literal pair header stream compressed restore byte file run").split()
    out = bytearray()
    while len(out) < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(3, 12)))
        out += (line.capitalize() + ".\n").encode()
    return bytes(out[:size])


def mixed_bytes(size, seed):
    """Text, runs and noise in turn, so that every kind crosses block edges."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        kind = rng.randrange(3)
        length = rng.randint(1, 3000)
        if kind == 0:
            out += text_bytes(length, rng.random())
        elif kind == 1:
            out += bytes([rng.choice((0, 0x20, 0xFF, 0x61))]) * length
        else:
            out += rng.randbytes(length)
    return bytes(out[:size])


def inputs(profile):
    """The table of inputs to compress, by name, for one profile."""
    n, f, fill = WINDOW[profile], LONGEST[profile], FILL[profile]
    rng = random.Random(f"inputs {profile}")
    text = text_bytes(3 * OUTPUT_BLOCK, 1)
    table = {
        "empty": b"",
        "one byte": b"A",
        "shorter than F": text[: f - 1],
        "F": text[:f],
        "F + 1": text[: f + 1],
        "fill then text": bytes([fill]) * 5 + b"xyz",
        "space and words": b"abc abc",
        # Compressed right after "text" in one run, this gives other bytes
        # than in a fresh run: the window left behind decides a tie.
        "window-dependent": {"2k": b"ababaaba", "4k": b"  ab   "}[profile],
        "run of the fill byte": bytes([fill]) * (3 * f + 1),
        "run of another byte": b"a" * 1000,
        "zeros": bytes(5000),
        "N - 1": text[: n - 1],
        "N": text[:n],
        "N + 1": text[: n + 1],
        "N + F random": rng.randbytes(n + f),
        "text": text[:20000],
        "random": rng.randbytes(10000),
    }
    for size in (BLOCK - 1, BLOCK, BLOCK + 1, OUTPUT_BLOCK - 1, OUTPUT_BLOCK, OUTPUT_BLOCK + 1,
                 2 * OUTPUT_BLOCK + f):
        table[f"mixed {size}"] = mixed_bytes(size, size)
    table[f"text {OUTPUT_BLOCK + n}"] = text[: OUTPUT_BLOCK + n]
    # Random bytes go out as literals, nine bytes for eight: these streams
    # are a few bytes below and above one input block of the decoder.
    around = (BLOCK - 4) * 8 // 9
    for size in range(around - 6, around + 7, 3):
        table[f"random {size}"] = rng.randbytes(size)
    return table


def damaged_streams(profile, streams):
    """Compressed inputs that no encoder writes, from `streams` (name ->
    compressed bytes): cut short, flag cleared, header alone, nothing,
    noise."""
    rng = random.Random(f"damaged {profile}")
    text = streams["text"]
    long = streams[f"mixed {OUTPUT_BLOCK + 1}"]
    header_flag_clear = text[:3] + bytes([text[3] & 0x7F]) + text[4:]
    table = {
        "nothing": b"",
        "three bytes": text[:3],
        "header alone": text[:4],
        "cut in a group": text[: len(text) // 2],
        "cut after a flag byte": text[:5],
        f"cut at {BLOCK}": long[:BLOCK],
        f"cut at {BLOCK + 1}": long[: BLOCK + 1],
        "flag clear": header_flag_clear,
        "header 05 00 00 80, eight literals": bytes.fromhex("05000080ff") + b"ABCDEFGH",
        "header 05 00 00 00, eight literals": bytes.fromhex("05000000ff") + b"ABCDEFGH",
        "noise": rng.randbytes(3000),
        f"noise {BLOCK + 7}": rng.randbytes(BLOCK + 7),
    }
    return table


_streams = {}


def program_streams(profile, folder):
    """name -> what the program writes compressing each input, as the first
    file of a run; made once per profile."""
    if profile not in _streams:
        _streams[profile] = {name: program_convert(profile, "e", data, folder)[0]
                             for name, data in inputs(profile).items()}
    return _streams[profile]


@pytest.fixture(params=marvek.PROFILES)
def profile(request):
    return request.param
