#!/usr/bin/env python3
"""Compressing time per kind of data, against gzip -6: one table.

    python3 bench/kinds.py [--build DIR] [--runs N] [--cpu C] [--size MB]
                           [--kinds KIND ...] [--against DIR] [--keep DIR]

For each kind of data, each program compresses the same file as a whole
process, pinned to one processor (`taskset -c C`), alternating with
`gzip -6` (and with the programs of `--against DIR`, an older build, when
given).  The figure is processor time, user plus system, from the
process's own resource usage: a tenant on the same core takes wall time,
not so much processor time.  Each run yields one ratio per program (its
time over gzip's in the same round); the table shows the median of those
ratios, and the median time per tool.  Every compressed file is restored
and compared, once per program and kind.

The kinds (sizes in MB = 10^6 bytes, scaled by --size):
    text        English prose: release notes and licences under /usr/share
    source      Python source files under /usr/lib/python3*
    executable  the start of the cmake executable
    bitmap      generated raw RGB image: gradients, flat shapes, a photo-like
                noisy patch
    tilemap     generated 16-bit tile map of a game level: rows of ground,
                platforms, repeated structures
    gz          the machine's .gz files (already compressed), concatenated
    random      generated random bytes
    mix         all of the above, concatenated
    slow        runs of F - 3 equal bytes, each with a growing two-byte
                counter (make_slow_input.py), per profile
    counter_be  big-endian 32-bit counter
    run_counter runs of 13 equal bytes, each followed by a 16-bit counter
The generators use fixed seeds; the report prints each input's size and
the start of its SHA-256 so runs can be compared.
"""
import argparse
import glob
import gzip
import hashlib
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_slow_input import slow_input  # noqa: E402

MB = 1_000_000
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAMS = ["marvek2k", "marvek4k"]
KINDS = ["text", "source", "executable", "bitmap", "tilemap", "gz", "random", "mix",
         "slow", "counter_be", "run_counter"]
DEGENERATE = {"slow", "counter_be", "run_counter"}


def note(msg):
    print(msg, file=sys.stderr, flush=True)


def files_below(patterns):
    found = set()
    for pattern in patterns:
        for p in glob.glob(pattern, recursive=True):
            if os.path.isfile(p) and not os.path.islink(p):
                found.add(p)
    return sorted(found, key=os.fsencode)


def concat(paths, size, decompress=False):
    out = bytearray()
    for p in paths:
        if len(out) >= size:
            break
        try:
            with open(p, "rb") as f:
                data = f.read()
            if decompress:
                data = gzip.decompress(data)
        except (OSError, EOFError, gzip.BadGzipFile):
            continue
        out += data
    if len(out) < size:
        raise SystemExit(f"kinds.py: only {len(out)} bytes found for a {size}-byte input")
    return bytes(out[:size])


def text_kind(size):
    paths = files_below(["/usr/share/doc/**/*.txt", "/usr/share/common-licenses/*"])
    paths += files_below(["/usr/share/doc/**/changelog*.gz", "/usr/share/doc/**/NEWS*.gz"])
    plain = [p for p in paths if not p.endswith(".gz")]
    packed = [p for p in paths if p.endswith(".gz")]
    out = bytearray()
    for p in plain:
        with open(p, "rb") as f:
            out += f.read()
        if len(out) >= size:
            return bytes(out[:size])
    return bytes(out) + concat(packed, size - len(out), decompress=True)


def source_kind(size):
    return concat(files_below(["/usr/lib/python3*/**/*.py"]), size)


def executable_kind(size):
    exe = shutil.which("cmake")
    if exe is None:
        raise SystemExit("kinds.py: cmake is not on PATH")
    with open(os.path.realpath(exe), "rb") as f:
        data = f.read(size)
    return data


def gz_kind(size):
    return concat(files_below(["/usr/share/doc/**/*.gz", "/usr/share/man/**/*.gz"]), size)


def random_kind(size):
    return random.Random(20261221).randbytes(size)


def bitmap_kind(size):
    """A raw RGB image 1024 pixels wide: a vertical gradient sky, flat
    rectangles and discs, and a noisy textured patch, like a screenshot or
    a drawing with a photo in it."""
    rng = random.Random(20261222)
    width = 1024
    height = max(1, size // (3 * width) + 1)
    shapes = []
    for _ in range(60):
        x, y = rng.randrange(width), rng.randrange(height)
        w, h = rng.randrange(20, 300), rng.randrange(20, 200)
        colour = bytes(rng.randrange(256) for _ in range(3))
        shapes.append((x, y, w, h, colour, rng.random() < 0.5))
    rows = []
    for y in range(height):
        t = y * 255 // max(1, height - 1)
        row = bytearray(bytes((40 + t // 3, 90 + t // 4, 200 - t // 2)) * width)
        for x, sy, w, h, colour, disc in shapes:
            if sy <= y < sy + h:
                if disc:
                    r = min(w, h) // 2
                    dy = y - (sy + r)
                    if abs(dy) > r:
                        continue
                    half = int((r * r - dy * dy) ** 0.5)
                    x0, x1 = x + w // 2 - half, x + w // 2 + half
                else:
                    x0, x1 = x, x + w
                x0, x1 = max(0, x0), min(width, x1)
                if x1 > x0:
                    row[3 * x0:3 * x1] = colour * (x1 - x0)
        if height // 3 <= y < height // 2:
            for x in range(600, 900):
                v = (x * 7 + y * 3) & 63
                row[3 * x:3 * x + 3] = bytes(((v + rng.randrange(24)) & 255, (v * 2 + rng.randrange(24)) & 255,
                                              (128 + rng.randrange(24)) & 255))
        rows.append(bytes(row))
    return b"".join(rows)[:size]


def tilemap_kind(size):
    """A 16-bit little-endian tile map of a side-scrolling level, 512 tiles
    wide: sky, clouds, platforms, pipes, ground rows, and a few hundred
    prefabricated structures copied in, as level editors store them."""
    rng = random.Random(20261223)
    width = 512
    height = max(1, size // (2 * width) + 1)
    prefabs = []
    for _ in range(24):
        w, h = rng.randrange(3, 16), rng.randrange(2, 10)
        prefabs.append([[rng.choice([0, 0, 17, 18, 33, 34, 35, 96, 97, 120 + rng.randrange(8)])
                         for _ in range(w)] for _ in range(h)])
    grid = [[0] * width for _ in range(height)]
    for y in range(height):
        band = y % 64
        for x in range(width):
            if band >= 56:
                grid[y][x] = 1 if band == 56 else 2 + (x + y) % 3
            elif band < 6 and (x // 40) % 3 == 0:
                grid[y][x] = 200 + x % 4
    for _ in range(height * width // 200):
        prefab = rng.choice(prefabs)
        x0, y0 = rng.randrange(width), rng.randrange(height)
        for dy, line in enumerate(prefab):
            for dx, tile in enumerate(line):
                if y0 + dy < height and x0 + dx < width and tile:
                    grid[y0 + dy][x0 + dx] = tile
    out = bytearray()
    for line in grid:
        out += struct.pack(f"<{width}H", *line)
    return bytes(out[:size])


def counter_be_kind(size):
    return b"".join(struct.pack(">I", i) for i in range(size // 4 + 1))[:size]


def run_counter_kind(size):
    out = bytearray()
    k = 0
    while len(out) < size:
        out += b"\x00" * 13 + struct.pack(">H", k & 0xFFFF)
        k += 1
    return bytes(out[:size])


GENERATED = {
    "text": text_kind, "source": source_kind, "executable": executable_kind, "bitmap": bitmap_kind,
    "tilemap": tilemap_kind, "gz": gz_kind, "random": random_kind, "counter_be": counter_be_kind,
    "run_counter": run_counter_kind,
}
MIXED = ["text", "source", "executable", "bitmap", "tilemap", "gz", "random"]


def cpu_time(command, cpu):
    """Processor time (user + system) of one pinned run of a command."""
    pid = os.fork()
    if pid == 0:
        try:
            os.sched_setaffinity(0, {cpu})
            devnull = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1):
                os.dup2(devnull, fd)
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        raise SystemExit(f"kinds.py: {' '.join(command)} failed")
    return usage.ru_utime + usage.ru_stime


def restore_check(program, packed, original, work):
    out = os.path.join(work, "check.out")
    subprocess.run([program, "d", packed, out], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
    with open(out, "rb") as a, open(original, "rb") as b:
        if a.read() != b.read():
            raise SystemExit(f"kinds.py: {program} did not restore {original}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(REPO, "build-rel"))
    ap.add_argument("--against", help="another build's directory, timed in the same rounds")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--cpu", type=int, default=None, help="processor to pin to (default: the last one)")
    ap.add_argument("--size", type=float, default=4.0, help="MB per kind (degenerate kinds: a quarter)")
    ap.add_argument("--kinds", nargs="+", default=KINDS, choices=KINDS)
    ap.add_argument("--keep", help="write the inputs into this directory and keep them")
    args = ap.parse_args()
    cpu = args.cpu if args.cpu is not None else max(os.sched_getaffinity(0))
    if shutil.which("gzip") is None:
        subprocess.run(["bash", os.path.join(REPO, ".ci", "install-packages.sh"), "bench"],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=False)
    tools = {f"{p}": os.path.join(args.build, p) for p in PROGRAMS}
    if args.against:
        tools.update({f"{p} (against)": os.path.join(args.against, p) for p in PROGRAMS})
    for path in tools.values():
        if not os.access(path, os.X_OK):
            raise SystemExit(f"kinds.py: no program {path} (build it: cmake --build DIR --target marvek2k marvek4k)")

    work = args.keep or tempfile.mkdtemp(prefix="marvek-kinds-")
    os.makedirs(work, exist_ok=True)
    size = int(args.size * MB)
    inputs = {}
    made = {}
    for kind in args.kinds:
        n = size // 4 if kind in DEGENERATE else size
        if kind == "mix":
            data = b"".join(made.get(k) or GENERATED[k](size) for k in MIXED)
        elif kind == "slow":
            data = None
        else:
            data = made.get(kind) or GENERATED[kind](n)
            made[kind] = data
        if kind == "slow":
            for profile in ("2k", "4k"):
                path = os.path.join(work, f"slow_{profile}.bin")
                with open(path, "wb") as f:
                    f.write(slow_input(profile, n))
                inputs[(kind, profile)] = path
        else:
            path = os.path.join(work, f"{kind}.bin")
            with open(path, "wb") as f:
                f.write(data)
            inputs[(kind, None)] = path

    print(f"Processor time (user + system) compressing, pinned to processor {cpu}, "
          f"{args.runs} alternating rounds; ratio = median over rounds of (program / gzip -6).\n")
    header = "| kind | size | sha256 | gzip -6 s |" + "".join(f" {t} s | {t} / gzip |" for t in tools)
    if args.against:
        header += "".join(f" {p} / against |" for p in PROGRAMS)
    print(header)
    print("|" + "---|" * (header.count("|") - 1))
    for kind in args.kinds:
        for profile in ([None] if kind != "slow" else ["2k", "4k"]):
            path = inputs[(kind, profile)]
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()[:12]
            names = [t for t in tools if profile is None or t.startswith("marvek" + profile)]
            times = {t: [] for t in names + ["gzip"]}
            for run in range(args.runs):
                order = ["gzip"] + names if run % 2 == 0 else names[::-1] + ["gzip"]
                for t in order:
                    if t == "gzip":
                        cmd = ["sh", "-c", 'exec gzip -6 -c "$1" > "$2"', "gzip", path, path + ".gz"]
                    else:
                        cmd = [tools[t], "e", path, path + "." + t.replace(" ", "_") + ".lz"]
                    times[t].append(cpu_time(cmd, cpu))
            for t in names:
                restore_check(tools[t], path + "." + t.replace(" ", "_") + ".lz", path, work)
            label = kind if profile is None else f"{kind} ({profile})"
            row = f"| {label} | {os.path.getsize(path) / MB:.2f} MB | {digest} | {statistics.median(times['gzip']):.3f} |"
            for t in tools:
                if t not in names:
                    row += " | |"
                    continue
                ratio = statistics.median(a / b for a, b in zip(times[t], times["gzip"]))
                row += f" {statistics.median(times[t]):.3f} | {ratio:.2f} |"
            if args.against:
                for p in PROGRAMS:
                    if p in names:
                        ratio = statistics.median(a / b for a, b in zip(times[p], times[p + " (against)"]))
                        row += f" {ratio:.3f} |"
                    else:
                        row += " |"
            print(row, flush=True)
    if not args.keep:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
