#!/usr/bin/env python3
"""Speed per kind of data against the anchors, and the goal table: one command.

    python3 bench/kinds.py [--build DIR] [--runs N] [--cpu C] [--size MB]
                           [--kinds KIND ...] [--against DIR] [--keep DIR]
                           [--compress-only] [--no-wasm]

First table: for each kind of data, each program compresses the same file
as a whole process, pinned to one processor (`taskset -c C`), alternating
with `gzip -6` (and with the programs of `--against DIR`, an older build,
when given).  The figure is processor time, user plus system, from the
process's own resource usage: a tenant on the same core takes wall time,
not so much processor time.  Each run yields one ratio per program (its
time over gzip's in the same round); the table shows the median of those
ratios, and the median time per tool.  Every compressed file is restored
and compared, once per program and kind.

Then, unless --compress-only, on the same files and processor:
  * restoring as a whole process against `lz4 -d` of `lz4 -1`'s file,
    processor time, alternating rounds, median of the per-round ratios;
  * restoring in process against liblz4's LZ4_decompress_safe, each
    restoring its own format, fastest of N by turns (marvek_bench --tsv),
    and the smallest parse's time against the default's (--smallest);
  * compressing 1 KB (the start of the text kind) as a whole process
    against `gzip -6`, 5 N rounds;
  * the Python module (/usr/bin/python3, in process): decompress(..., "4k")
    against "2k" on every kind, and compress against zlib.compress(d, 6)
    on the mix, median of the per-round ratios;
  * the WebAssembly codec in Node (BUILD/web/marvek.mjs, bench/wasm_codec.mjs;
    left out with --no-wasm or without Emscripten) against the native
    library in process on the mix, both directions, fastest of N each;
  * peak resident memory of each program in each direction on 1 KB and on
    the mix (/usr/bin/time);
and last the goal table: each goal with today's figure, worst over the
kinds where the goal holds for every kind.  The targets it needs
(marvek2k, marvek4k, marvek_bench, marvek_python, web) are built in
--build first.

The kinds (sizes in MB = 10^6 bytes, scaled by --size):
    text        English prose: release notes and licences under /usr/share
    source      Python source files under /usr/lib/python3*
    executable  the start of the cmake executable
    bitmap      generated raw RGB image: gradients, flat shapes, a photo-like
                noisy patch
    picture     generated raw RGB pictures of several shapes, one after
                another: smooth gradients in which each channel's value
                repeats for a few pixels, flat rectangles and discs, and
                sparse noise
    tilemap     generated 16-bit tile map of a game level: rows of ground,
                platforms, repeated structures
    gz          the machine's .gz files (already compressed), concatenated
    random      generated random bytes
    mix         the eight kinds above, concatenated
    interleaved the same eight kinds interleaved in 4 KiB chunks
    zeros       zero bytes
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
import json
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_slow_input import slow_input  # noqa: E402

MB = 1_000_000
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAMS = ["marvek2k", "marvek4k"]
KINDS = ["text", "source", "executable", "bitmap", "picture", "tilemap", "gz", "random", "mix",
         "interleaved", "zeros", "slow", "counter_be", "run_counter"]
DEGENERATE = {"zeros", "slow", "counter_be", "run_counter"}
MIXES = {"mix", "interleaved"}
PYTHON = "/usr/bin/python3"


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


def paint_shapes(row, y, width, shapes):
    """Row y of solid rectangles and discs (x, y, w, h, colour, disc),
    painted over an RGB row `width` pixels wide."""
    for x, sy, w, h, colour, disc in shapes:
        if not sy <= y < sy + h:
            continue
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
        paint_shapes(row, y, width, shapes)
        if height // 3 <= y < height // 2:
            for x in range(600, 900):
                v = (x * 7 + y * 3) & 63
                row[3 * x:3 * x + 3] = bytes(((v + rng.randrange(24)) & 255, (v * 2 + rng.randrange(24)) & 255,
                                              (128 + rng.randrange(24)) & 255))
        rows.append(bytes(row))
    return b"".join(rows)[:size]


# The pictures' shapes, width by height, used in turn until the kind is
# full: landscape, portrait, a narrow strip, odd widths.
PICTURE_SHAPES = [(800, 600), (1280, 720), (333, 517), (1024, 256), (97, 1500), (640, 480), (1366, 768)]


def picture(width, height, rng):
    """One raw RGB picture: a smooth gradient in which each channel's value
    holds for a few pixels (the three channels in step, or each with a run
    length of its own, as an image reduced to fewer colours has), flat
    rectangles and discs in solid colours, and sparse noise on about 2 % of
    the pixels."""
    runs = [rng.randrange(2, 7)] * 3 if rng.random() < 0.5 else [rng.randrange(2, 7) for _ in range(3)]
    slopes = [rng.choice([1, 1, 2, -1]) for _ in range(3)]
    bases = [rng.randrange(256) for _ in range(3)]
    vertical = [rng.randrange(3, 12) for _ in range(3)]
    shapes = []
    for _ in range(rng.randrange(4, 14)):
        x, y = rng.randrange(width), rng.randrange(height)
        w, h = rng.randrange(8, max(9, width // 2)), rng.randrange(8, max(9, height // 2))
        shapes.append((x, y, w, h, bytes(rng.randrange(256) for _ in range(3)), rng.random() < 0.5))
    noisy = max(1, width // 50)
    rows = []
    for y in range(height):
        row = bytearray(3 * width)
        for c in range(3):
            start = bases[c] + y // vertical[c]
            run, slope = runs[c], slopes[c]
            row[c::3] = bytes((start + slope * (x // run)) & 255 for x in range(width))
        paint_shapes(row, y, width, shapes)
        for _ in range(noisy):
            x = rng.randrange(width)
            row[3 * x:3 * x + 3] = rng.randbytes(3)
        rows.append(bytes(row))
    return b"".join(rows)


def picture_kind(size):
    rng = random.Random(20270104)
    out = bytearray()
    k = 0
    while len(out) < size:
        width, height = PICTURE_SHAPES[k % len(PICTURE_SHAPES)]
        out += picture(width, height, rng)
        k += 1
    return bytes(out[:size])


def zeros_kind(size):
    return bytes(size)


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
    "picture": picture_kind, "tilemap": tilemap_kind, "gz": gz_kind, "random": random_kind,
    "zeros": zeros_kind, "counter_be": counter_be_kind, "run_counter": run_counter_kind,
}
MIXED = ["text", "source", "executable", "bitmap", "picture", "tilemap", "gz", "random"]


def interleaved(parts, chunk=4096):
    """The parts in turns of `chunk` bytes each, until every one is used up."""
    out = bytearray()
    for at in range(0, max(len(p) for p in parts), chunk):
        for p in parts:
            out += p[at:at + chunk]
    return bytes(out)


def cpu_time(command, cpu):
    """Processor time (user + system) of one pinned run of a command.  A
    command of the form [..., ">", FILE] has its standard output written to
    FILE (no shell: its start-up would count).  The command is started by
    posix_spawn, pinned through the affinity it inherits: a forked copy of
    this process would count its own page faults before the exec (a
    millisecond and more, growing with the inputs held here)."""
    stdout = os.devnull
    if len(command) > 2 and command[-2] == ">":
        command, stdout = command[:-2], command[-1]
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
    affinity = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {cpu})
    try:
        pid = os.posix_spawnp(command[0], command, os.environ, file_actions=actions)
    finally:
        os.sched_setaffinity(0, affinity)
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


def rounds(commands, runs, cpu):
    """{name: [seconds]} of the named commands, run in alternating order."""
    names = list(commands)
    times = {t: [] for t in names}
    for run in range(runs):
        for t in (names if run % 2 == 0 else names[::-1]):
            times[t].append(cpu_time(commands[t], cpu))
    return times


def ratio_of(times, ours, theirs):
    return statistics.median(a / b for a, b in zip(times[ours], times[theirs]))


def label_of(kind, profile):
    return kind if profile is None else f"{kind} ({profile})"


def program_inputs(inputs, program):
    """(label, path) of every input a program compresses: the slow kind's
    own for its profile."""
    return [(label_of(kind, profile), path) for (kind, profile), path in inputs.items()
            if profile is None or program == "marvek" + profile]


def build_targets(build):
    """Brings the targets the tables need up to date in `build`; returns
    the ones that could not be built (the module and the web page need
    pybind11 and Emscripten)."""
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", REPO, "-B", build, "-DCMAKE_BUILD_TYPE=Release"], check=True, **quiet)
    missing = []
    for target in ["marvek2k", "marvek4k", "marvek_bench", "marvek_python", "web"]:
        note(f"kinds.py: building {target} in {build}")
        built = subprocess.run(["cmake", "--build", build, "--target", target, "-j", "8"], **quiet)
        if built.returncode != 0:
            missing.append(target)
    for target in ("marvek2k", "marvek4k", "marvek_bench"):
        if target in missing:
            raise SystemExit(f"kinds.py: cannot build {target} in {build}")
    return missing


# Run by /usr/bin/python3 from main(): the module's figures, as JSON on
# stdout.  Within each round the two contenders run in alternating order.
def python_part(build, runs, paths, mix):
    sys.path.insert(0, os.path.join(build, "python"))
    import zlib
    import marvek

    def seconds(work):
        started = time.perf_counter()
        work()
        return time.perf_counter() - started

    result = {"decompress_4k_2k": {}, "compress_zlib": {}}
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        packed = {p: marvek.compress(data, p) for p in ("2k", "4k")}
        for p in packed:
            if marvek.decompress(packed[p], p) != data:
                raise SystemExit(f"kinds.py: marvek.decompress(..., {p!r}) does not give back {path}")
        ratios = []
        for run in range(runs):
            order = ("2k", "4k") if run % 2 == 0 else ("4k", "2k")
            t = {p: seconds(lambda p=p: marvek.decompress(packed[p], p)) for p in order}
            ratios.append(t["4k"] / t["2k"])
        result["decompress_4k_2k"][path] = statistics.median(ratios)
    with open(mix, "rb") as f:
        data = f.read()
    for p in ("2k", "4k"):
        ratios = []
        for run in range(runs):
            if run % 2 == 0:
                ours, theirs = seconds(lambda: marvek.compress(data, p)), seconds(lambda: zlib.compress(data, 6))
            else:
                theirs, ours = seconds(lambda: zlib.compress(data, 6)), seconds(lambda: marvek.compress(data, p))
            ratios.append(ours / theirs)
        result["compress_zlib"][p] = statistics.median(ratios)
    print(json.dumps(result))


def in_process(bench, paths, runs, cpu):
    """marvek_bench's lines: {(path, program): {...}} with the seconds of
    compress, restore, liblz4's restore, greedy and smallest."""
    run = subprocess.run(["taskset", "-c", str(cpu), bench, "-n", str(runs), "--tsv", "--smallest", *paths],
                         stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit(f"kinds.py: marvek_bench failed: {run.stderr.strip()}")
    found = {}
    for line in run.stdout.splitlines():
        f = line.split("\t")
        if f[0] == "smallest":
            found.setdefault((f[1], f[2]), {}).update(greedy=float(f[5]), smallest=float(f[6]))
        else:
            found.setdefault((f[0], f[1]), {}).update(compress=float(f[4]), restore=float(f[5]), lz4=float(f[6]))
    return found


def wasm_against_native(module, mix, native, runs, cpu):
    """The WebAssembly codec's fastest later call over the native library's
    fastest, {program: (compress, restore)}."""
    packed = [f"{p[-2:]}={mix}.{p}.lz" for p in PROGRAMS]
    calls = []
    for _ in range(runs):
        run = subprocess.run(["taskset", "-c", str(cpu), "node", os.path.join(REPO, "bench", "wasm_codec.mjs"),
                              module, mix, *packed], stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if run.returncode != 0:
            raise SystemExit(f"kinds.py: the WebAssembly codec failed: {run.stderr.strip()}")
        calls.append(json.loads(run.stdout))
    out = {}
    for p in PROGRAMS:
        mine = native[(mix, p)]
        c = min(r[p[-2:]]["c_second"] for r in calls)
        d = min(r[p[-2:]]["d_second"] for r in calls)
        out[p] = (c / mine["compress"], d / mine["restore"])
    return out


def peak_memory(programs, small, large, work):
    """The most resident memory, in MiB, of each program compressing and
    restoring each of two inputs: {program: {(direction, input): MiB}}."""
    out = {}
    rss = os.path.join(work, "rss.txt")
    for p, exe in programs.items():
        out[p] = {}
        for name, path in (("1 KB", small), ("mix", large)):
            packed = path + f".{p}.mem.lz"
            for direction, src, dst in (("compress", path, packed), ("restore", packed, packed + ".out")):
                subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss, exe, "e" if direction == "compress" else "d",
                                src, dst], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
                with open(rss) as f:
                    out[p][(direction, name)] = int(f.read().split()[-1]) / 1024
    return out


def span(values):
    """A range of figures as the goal table shows it; a dash where the
    kinds asked for hold none of the row's."""
    values = list(values)
    if not values:
        return "—"
    lo, hi = min(values), max(values)
    return f"{hi:.2f}" if abs(hi - lo) < 0.005 else f"{lo:.2f}–{hi:.2f}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(REPO, "build-rel"))
    ap.add_argument("--against", help="another build's directory, timed in the same rounds")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--cpu", type=int, default=None, help="processor to pin to (default: the last one)")
    ap.add_argument("--size", type=float, default=4.0, help="MB per kind (degenerate kinds: a quarter)")
    ap.add_argument("--kinds", nargs="+", default=KINDS, choices=KINDS)
    ap.add_argument("--keep", help="write the inputs into this directory and keep them")
    ap.add_argument("--compress-only", action="store_true", help="the first table alone")
    ap.add_argument("--no-wasm", action="store_true", help="leave out the WebAssembly row")
    ap.add_argument("--python-part", nargs="+", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.python_part:
        python_part(args.build, args.runs, args.python_part[:-1], args.python_part[-1])
        return 0
    build = os.path.abspath(args.build)
    cpu = args.cpu if args.cpu is not None else max(os.sched_getaffinity(0))
    if any(shutil.which(t) is None for t in ("gzip", "lz4")) or not os.path.exists("/usr/bin/time"):
        subprocess.run(["bash", os.path.join(REPO, ".ci", "install-packages.sh"), "bench"],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=False)
    unbuilt = [] if args.compress_only else build_targets(build)
    tools = {f"{p}": os.path.join(build, p) for p in PROGRAMS}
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
        if kind in MIXES:
            for k in MIXED:
                if k not in made:
                    made[k] = GENERATED[k](size)
            parts = [made[k] for k in MIXED]
            data = b"".join(parts) if kind == "mix" else interleaved(parts)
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
    compress = {}  # (kind, profile) -> {program: ratio to gzip -6}
    for kind in args.kinds:
        for profile in ([None] if kind != "slow" else ["2k", "4k"]):
            path = inputs[(kind, profile)]
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()[:12]
            names = [t for t in tools if profile is None or t.startswith("marvek" + profile)]
            commands = {"gzip": ["gzip", "-6", "-c", path, ">", path + ".gz"]}
            for t in names:
                commands[t] = [tools[t], "e", path, path + "." + t.replace(" ", "_") + ".lz"]
            times = rounds(commands, args.runs, cpu)
            for t in names:
                restore_check(tools[t], path + "." + t.replace(" ", "_") + ".lz", path, work)
            row = f"| {label_of(kind, profile)} | {os.path.getsize(path) / MB:.2f} MB | {digest} | " \
                  f"{statistics.median(times['gzip']):.3f} |"
            for t in tools:
                if t not in names:
                    row += " | |"
                    continue
                ratio = ratio_of(times, t, "gzip")
                compress.setdefault((kind, profile), {})[t] = ratio
                row += f" {statistics.median(times[t]):.3f} | {ratio:.2f} |"
            if args.against:
                for p in PROGRAMS:
                    row += f" {ratio_of(times, p, p + ' (against)'):.3f} |" if p in names else " |"
            print(row, flush=True)
    if not args.compress_only:
        goals(args, build, cpu, work, inputs, made, compress, unbuilt)
    if not args.keep:
        shutil.rmtree(work)
    return 0


def goals(args, build, cpu, work, inputs, made, compress, unbuilt):
    programs = {p: os.path.join(build, p) for p in PROGRAMS}
    runs = args.runs

    # Restoring as a whole process, against lz4 -d.
    print(f"\nProcessor time restoring as a whole process, pinned to processor {cpu}, {runs} alternating "
          "rounds; ratio = median over rounds of (program / lz4 -d of lz4 -1's file).\n")
    print("| kind | lz4 -d s |" + "".join(f" {p} s | {p} / lz4 -d |" for p in PROGRAMS))
    print("|---|---:|" + "---:|---:|" * len(PROGRAMS))
    restore = {}
    for (kind, profile), path in inputs.items():
        subprocess.run(["lz4", "-1", "-q", "-f", path, path + ".lz4"], stdin=subprocess.DEVNULL, check=True)
        commands = {"lz4": ["lz4", "-d", "-q", "-f", path + ".lz4", path + ".lz4.out"]}
        names = [p for p in PROGRAMS if profile is None or p == "marvek" + profile]
        for p in names:
            commands[p] = [programs[p], "d", path + f".{p}.lz", path + f".{p}.out"]
        times = rounds(commands, runs, cpu)
        row = f"| {label_of(kind, profile)} | {statistics.median(times['lz4']):.4f} |"
        for p in PROGRAMS:
            if p in names:
                restore[(kind, profile, p)] = ratio_of(times, p, "lz4")
                row += f" {statistics.median(times[p]):.4f} | {restore[(kind, profile, p)]:.2f} |"
            else:
                row += " | |"
        print(row, flush=True)

    # 1 KB as a whole process, against gzip -6.
    small = os.path.join(work, "1k.bin")
    with open(small, "wb") as f:
        f.write((made.get("text") or text_kind(1000))[:1000])
    commands = {"gzip": ["gzip", "-6", "-c", small, ">", small + ".gz"]}
    commands.update({p: [programs[p], "e", small, small + f".{p}.lz"] for p in PROGRAMS})
    small_times = rounds(commands, 5 * runs, cpu)
    one_kb = {p: ratio_of(small_times, p, "gzip") for p in PROGRAMS}

    # In process: restoring against liblz4, the smallest parse against the
    # default.
    paths = [path for path in inputs.values()]
    native = in_process(os.path.join(build, "marvek_bench"), paths, runs, cpu)
    print(f"\nIn process (marvek_bench --tsv --smallest -n {runs}, pinned to processor {cpu}): restoring "
          "against liblz4's LZ4_decompress_safe, each its own format, and the smallest parse's time against "
          "the default's; fastest of the runs, by turns.\n")
    print("| kind | program | restore MB/s | liblz4 MB/s | restore / liblz4 | smallest / default |")
    print("|---|---|---:|---:|---:|---:|")
    lz4_in = {}
    smallest = {}
    for (kind, profile), path in inputs.items():
        for p in PROGRAMS:
            if (path, p) not in native or (profile is not None and p != "marvek" + profile):
                continue
            f = native[(path, p)]
            mb = os.path.getsize(path) / MB
            lz4_in[(kind, profile, p)] = f["restore"] / f["lz4"] if f["lz4"] > 0 else float("nan")
            smallest[(kind, profile, p)] = f["smallest"] / f["greedy"]
            print(f"| {label_of(kind, profile)} | {p} | {mb / f['restore']:.0f} | "
                  f"{mb / f['lz4'] if f['lz4'] > 0 else float('nan'):.0f} | {lz4_in[(kind, profile, p)]:.2f} | "
                  f"{smallest[(kind, profile, p)]:.2f} |", flush=True)

    # The Python module.
    mix = inputs.get(("mix", None))
    python = None
    if "marvek_python" in unbuilt or not os.access(PYTHON, os.X_OK):
        note("kinds.py: no Python module in this build (pybind11 missing?): no Python rows")
    elif mix:
        run = subprocess.run(["taskset", "-c", str(cpu), PYTHON, os.path.abspath(__file__), "--build", build,
                              "--runs", str(runs), "--python-part", *paths, mix],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if run.returncode != 0:
            raise SystemExit(f"kinds.py: the Python part failed: {run.stderr.strip()}")
        python = json.loads(run.stdout)

    # The WebAssembly codec.
    wasm = None
    if args.no_wasm or "web" in unbuilt or shutil.which("node") is None:
        note("kinds.py: no WebAssembly row (--no-wasm, or no Emscripten or Node here)")
    elif mix:
        wasm = wasm_against_native(os.path.join(build, "web", "marvek.mjs"), mix, native, runs, cpu)

    memory = peak_memory(programs, small, mix or paths[0], work)

    # The goal table.
    def over(table, keep):
        return [v for k, v in table.items() if keep(k)]

    every = lambda k: k[0] not in DEGENERATE and k[0] not in MIXES  # noqa: E731
    rows = []
    for p in PROGRAMS:
        rows.append((f"compress, every kind, {p}", "gzip -6",
                     span(over({k: v[p] for k, v in compress.items() if p in v}, lambda k: every(k))), "≤ 0.6"))
    for p in PROGRAMS:
        rows.append((f"compress, mixes (mix, interleaved), {p}", "gzip -6",
                     span(over({k: v[p] for k, v in compress.items() if p in v}, lambda k: k[0] in MIXES)), "≤ 0.5"))
    for p in PROGRAMS:
        rows.append((f"compress, zeros, runs, counters, slow, {p}", "gzip -6",
                     span(over({k: v[p] for k, v in compress.items() if p in v}, lambda k: k[0] in DEGENERATE)),
                     "≤ 1.0"))
    rows.append(("compress 1 KB, whole process", "gzip -6", " / ".join(f"{one_kb[p]:.2f}" for p in PROGRAMS),
                 "≤ 1.0"))
    for p in PROGRAMS:
        rows.append((f"restore in process, every kind, {p}", "LZ4_decompress_safe",
                     span(over(lz4_in, lambda k, p=p: k[2] == p)), "≤ 2.0"))
    for p in PROGRAMS:
        rows.append((f"restore as a whole process, every kind, {p}", "lz4 -d",
                     span(over(restore, lambda k, p=p: k[2] == p)), "≤ 0.7"))
    if python:
        rows.append(("Python decompress 4k / 2k, every kind", "—",
                     span([v for v in python["decompress_4k_2k"].values() if v is not None]), "≤ 1.05"))
        rows.append(("Python compress, mix, 2k / 4k", "zlib.compress(d, 6)",
                     " / ".join(f"{python['compress_zlib'][p]:.2f}" for p in ("2k", "4k")), "≤ 0.5"))
    else:
        rows.append(("Python rows", "—", "not measured (no module)", ""))
    for p in PROGRAMS:
        rows.append((f"smallest parse time / default, every kind, {p}", "—",
                     span(over(smallest, lambda k, p=p: k[2] == p and every(k))), "≤ 2.0"))
    for p in PROGRAMS:
        rows.append((f"smallest parse time / default, mixes, zeros, runs, counters, slow, {p}", "—",
                     span(over(smallest, lambda k, p=p: k[2] == p and not every(k))), ""))
    if wasm:
        for p in PROGRAMS:
            rows.append((f"WebAssembly / native in process, mix, {p}, compress / restore", "—",
                         f"{wasm[p][0]:.2f} / {wasm[p][1]:.2f}", "≤ 1.5"))
    else:
        rows.append(("WebAssembly / native", "—", "not measured (no web build)", ""))
    for name in ("1 KB", "mix"):
        peak = [v for m in memory.values() for (_, on), v in m.items() if on == name]
        rows.append((f"peak memory, each program and direction, {name}", "—", f"{min(peak):.1f}–{max(peak):.1f} MiB",
                     "≤ 4 MiB flat"))
    print(f"\nThe goals (worst over the kinds where a goal holds for every kind; 1 KB: {5 * runs} rounds)\n")
    print("| what | against | now | goal |")
    print("|---|---|---:|---|")
    for what, against, now, goal in rows:
        print(f"| {what} | {against} | {now} | {goal} |")


if __name__ == "__main__":
    sys.exit(main())
