#!/usr/bin/python3
"""The cases every client of the C interface is held to, made by the built
programs themselves:

    make_cases.py PROGRAM_DIR OUT_DIR

OUT_DIR/list names the cases, one a line; OUT_DIR/in/NAME.bin holds each
input.  For each program (2k, 4k):

    first/NAME.lz          `marvekXk e` of the input: the first file of a run
    run/NAME.lz, .txt      one drop of all the inputs, in list order: the
                           files and the lines printed for each (the "**"
                           line, the progress lines and marvek4k's line for
                           a stream that does not match its header taken
                           out: the report's text leaves that verdict to
                           its caller)
    rerun/NAME.bin, .txt   one drop of all of run/*.lz, in list order
    cut/NAME.lz, .bin, .txt  one drop of run/*.lz cut to half their bytes

The inputs sit on and around the codec's block sizes (64 KiB, and 256 KiB
for restored bytes), hold the fill bytes of the initial windows, and are
short enough to be decided by the window a run carries over.
"""

import pathlib
import random
import re
import subprocess
import sys

BLOCK = 1 << 16
OUTPUT_BLOCK = 1 << 18
PROGRESS = re.compile(rb" *\d+\r")
CLOSING = b" end of files \n\n press enter\n"
MISMATCH = re.compile(rb"[^\n]* does not match its header: \d+ bytes restored, its header says \d+ modulo 65536\n")


def text(size, seed):
    rng = random.Random(seed)
    words = b"the of and a to in is you that it was for on are as with they at be this from".split()
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rng.choice(words) for _ in range(rng.randrange(3, 12))) + b".\n"
    return bytes(out[:size])


def noise(size, seed):
    return random.Random(seed).randbytes(size)


def mixed(size, seed):
    out = bytearray()
    part = 0
    while len(out) < size:
        out += text(3000, seed + part) if part % 2 == 0 else noise(1000, seed + part)
        part += 1
    return bytes(out[:size])


def inputs(sample):
    cases = [
        ("empty", b""),
        ("one", b"A"),
        ("abc", b"ABCABCABCABC"),
        ("short_ab", b"AB"),
        ("short_words", b"ABCAB"),
        ("sample", sample),
        ("text", text(30000, 1)),
        ("noise", noise(9000, 2)),
        ("spaces", b" " * 5000),
        ("ff", b"\xff" * 3000),
        ("short_again", b"ABCAB"),
    ]
    for size in (BLOCK - 1, BLOCK, BLOCK + 1):
        cases.append((f"text_{size}", text(size, size)))
    # Noise compresses to 9/8 of its size and more: about one input block.
    for size in (58250, 58260):
        cases.append((f"noise_{size}", noise(size, size)))
    for size in (OUTPUT_BLOCK - 1, OUTPUT_BLOCK, OUTPUT_BLOCK + 1):
        cases.append((f"mixed_{size}", mixed(size, size)))
    cases.append(("big", mixed(1 << 20, 7)))
    return cases


def drop(program, folder, names):
    """One drag-and-drop run in `folder`; returns each file's printed lines."""
    run = subprocess.run([program, *names], cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         timeout=300)
    assert run.stdout.endswith(CLOSING), run.stdout[-200:]
    segments = re.split(rb"\*\*[^\n]* === > [^\n]* \n", run.stdout[:-len(CLOSING)])
    assert segments[0] == b"" and len(segments) == len(names) + 1, run.stdout[:400]
    return [MISMATCH.sub(b"", PROGRESS.sub(b"", s)) for s in segments[1:]]


def main():
    program_dir, out = pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2])
    sample = (pathlib.Path(__file__).resolve().parents[2] / "samples" / "sample.bin").read_bytes()
    cases = inputs(sample)
    names = [name for name, _ in cases]
    (out / "in").mkdir(parents=True, exist_ok=True)
    (out / "list").write_text("".join(name + "\n" for name in names))
    for name, data in cases:
        (out / "in" / f"{name}.bin").write_bytes(data)
    for profile in ("2k", "4k"):
        program = str(program_dir / f"marvek{profile}")
        folders = {step: out / profile / step for step in ("first", "run", "rerun", "cut")}
        for folder in folders.values():
            folder.mkdir(parents=True, exist_ok=True)
        for name, data in cases:
            subprocess.run([program, "e", str(out / "in" / f"{name}.bin"), str(folders["first"] / f"{name}.lz")],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True, timeout=300)
            (folders["run"] / f"{name}.bin").write_bytes(data)
        lines = drop(program, folders["run"], [f"{name}.bin" for name in names])
        for name, printed in zip(names, lines):
            (folders["run"] / f"{name}.bin").unlink()
            (folders["run"] / f"{name}.txt").write_bytes(printed)
        for step, cut in (("rerun", False), ("cut", True)):
            for name in names:
                packed = (folders["run"] / f"{name}.lz").read_bytes()
                (folders[step] / f"{name}.lz").write_bytes(packed[:4 + (len(packed) - 4) // 2] if cut else packed)
            lines = drop(program, folders[step], [f"{name}.lz" for name in names])
            for name, printed in zip(names, lines):
                (folders[step] / f"{name}.txt").write_bytes(printed)
                if not cut:
                    (folders[step] / f"{name}.lz").unlink()


if __name__ == "__main__":
    main()
