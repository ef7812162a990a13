#!/usr/bin/env python3
"""Whole-process benchmark of marvek2k and marvek4k against gzip, lz4 and zstd.

What it measures, and why:
  * A fixed mix of about 27 MB is built from this machine's own files plus
    generated data (fixed seeds), so that text, machine code, highly
    repetitive binary data and incompressible data are all represented:
        headers  7.00 MB  C++ headers from /usr/include/c++/12, sorted path order
        cmake    9.00 MB  the first 9 MB of the cmake executable
        man      ~2.7 MB  300 manual pages, uncompressed, sorted path order
        tiles    4.00 MB  32-byte tiles of a few byte values, mostly repeated
        random   4.00 MB  random bytes
    Each part is benchmarked on its own, and so is the whole mix ("mix",
    the concatenation of the parts in the order above).
  * Every tool compresses and restores each input as a whole process, writing
    to a file, and is timed by wall clock from spawn to exit.  This is what a
    user waits for: start-up, reading, writing and the codec together.
  * Runs alternate between the tools (A B C ... A B C ...), so a slow phase of
    the machine hits every tool alike; the median of the runs is reported.
  * Every restored file is compared with the original; any difference, a
    non-zero exit or a compressed size that changes between runs stops the
    benchmark with an error.
  * Peak resident memory of each tool ("maximum resident set size" from
    /usr/bin/time, in separate untimed runs) on a 1 MB input, the first 1 MB
    of the mix, and on the whole mix: it should stay flat as input grows.

MB is 10^6 bytes throughout; MB/s is uncompressed bytes per second of wall
time, for compressing and for restoring alike.  Memory is in MiB.

The progress of the runs goes to stderr; the report (markdown tables) goes
to stdout.  See bench/README.md for usage.
"""

import argparse
import gzip
import hashlib
import json
import os
import platform
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MB = 1_000_000
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

HEADER_BYTES = 7 * MB
CMAKE_BYTES = 9 * MB
MAN_PAGES = 300
TILE_BYTES = 4 * MB
RANDOM_BYTES = 4 * MB
TILE_SEED = 20240601
RANDOM_SEED = 20240602
SMALL_INPUT = 1 * MB

PART_NAMES = ["headers", "cmake", "man", "tiles", "random"]
PROGRAMS = ["marvek2k", "marvek4k"]


class BenchError(Exception):
    pass


def note(msg):
    print(msg, file=sys.stderr, flush=True)


# --------------------------------------------------------------------------
# Installing what the benchmark needs
# --------------------------------------------------------------------------

def install_bench_packages():
    """Has .ci/install-packages.sh install the benchmark's tools where it can
    (as root, with apt-get); the one script every run installs through."""
    script = os.path.join(REPO, ".ci", "install-packages.sh")
    if os.path.exists(script):
        note("installing what is missing: .ci/install-packages.sh bench")
        subprocess.run(["bash", script, "bench"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       check=False)


def ensure_tools(names):
    missing = [t for t in names if shutil.which(t) is None]
    if missing:
        install_bench_packages()
    missing = [t for t in names if shutil.which(t) is None]
    if missing:
        raise BenchError("missing tools (install them or run as root): "
                         + " ".join(missing))


def find_programs(build_dir, names):
    paths = {n: os.path.join(build_dir, n) for n in names}
    if all(os.access(p, os.X_OK) for p in paths.values()):
        return paths
    if not os.path.exists(os.path.join(REPO, "CMakeLists.txt")):
        raise BenchError(f"no programs in {build_dir} and no CMakeLists.txt in {REPO}")
    ensure_tools(["cmake"])
    note(f"building Release tree in {build_dir}")
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "-S", REPO, "-B", build_dir,
                    "-DCMAKE_BUILD_TYPE=Release"], check=True, **quiet)
    subprocess.run(["cmake", "--build", build_dir, "--target", *names,
                    "-j", str(os.cpu_count() or 2)], check=True, **quiet)
    for n, p in paths.items():
        if not os.access(p, os.X_OK):
            raise BenchError(f"the build did not produce {p}")
    return paths


# --------------------------------------------------------------------------
# The mix
# --------------------------------------------------------------------------

def regular_files(root):
    """All regular files (no symlinks) below root, in sorted path order."""
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        for f in filenames:
            p = os.path.join(dirpath, f)
            if os.path.isfile(p) and not os.path.islink(p):
                found.append(p)
    return sorted(found, key=os.fsencode)


def take_files(paths, limit):
    out = bytearray()
    for p in paths:
        if len(out) >= limit:
            break
        with open(p, "rb") as f:
            out += f.read(limit - len(out))
    return bytes(out)


def header_part(size, notes):
    root = "/usr/include/c++/12"
    if not os.path.isdir(root):
        versions = sorted((d for d in os.listdir("/usr/include/c++") if d.isdigit()),
                          key=int) if os.path.isdir("/usr/include/c++") else []
        if not versions:
            raise BenchError("no C++ headers in /usr/include/c++")
        root = "/usr/include/c++/" + versions[-1]
        notes.append(f"headers: /usr/include/c++/12 is absent, used {root}")
    files = regular_files(root)
    data = take_files(files, size)
    if len(data) < size:
        # Too few C++ headers: continue with the rest of /usr/include.
        seen = set(files)
        more = [p for p in regular_files("/usr/include") if p not in seen]
        data += take_files(more, size - len(data))
        notes.append(f"headers: {root} holds less than {size} bytes, "
                     "continued with /usr/include")
    return data


def cmake_part(size, notes):
    exe = shutil.which("cmake")
    if exe is None:
        raise BenchError("cmake is not on PATH")
    exe = os.path.realpath(exe)
    with open(exe, "rb") as f:
        data = f.read(size)
    if len(data) < size:
        notes.append(f"cmake: {exe} has only {len(data)} bytes, took all of it")
    return data


def man_page_files():
    root = "/usr/share/man"
    if not os.path.isdir(root):
        return []
    files = []
    for d in sorted(os.listdir(root)):
        if d.startswith("man") and d[3:4].isdigit():
            files += regular_files(os.path.join(root, d))
    return sorted(files, key=os.fsencode)


def read_maybe_gzip(path):
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".gz"):
        data = gzip.decompress(data)
    return data


def man_part(count, notes):
    files = man_page_files()
    if len(files) < count:
        install_bench_packages()
        files = man_page_files()
    docs = files[:count]
    if len(docs) < count:
        # Images that drop manual pages still carry /usr/share/doc: make up
        # the count with its files, in sorted path order.
        extra = [p for p in regular_files("/usr/share/doc")
                 if p.endswith(".gz") or os.path.basename(p) in ("copyright", "README")]
        notes.append(f"man: only {len(docs)} manual pages in /usr/share/man, "
                     f"added {min(count - len(docs), len(extra))} files "
                     "from /usr/share/doc")
        docs += extra[:count - len(docs)]
    out = bytearray()
    for p in docs:
        try:
            out += read_maybe_gzip(p)
        except (OSError, EOFError, gzip.BadGzipFile) as e:
            raise BenchError(f"cannot read {p}: {e}")
    return bytes(out)


def tile_part(size, seed):
    """Tile-like graphics data: 32-byte tiles drawn from a small palette.

    A set of 48 base tiles is drawn first; the stream then mostly repeats the
    previous tile or picks a popular base tile, sometimes a fresh tile, and
    now and then a few bytes are overwritten with arbitrary values (noise).
    Only random() and getrandbits() are used, whose sequences are stable
    across Python versions for a given seed.
    """
    rng = random.Random(seed)
    palette = [0x00, 0x11, 0x7E, 0xFF, 0x3C, 0xC3]

    def fresh_tile():
        # Few colours per tile, in runs of 1-8 bytes like rows of pixels.
        colours = [palette[int(rng.random() * len(palette))] for _ in range(3)]
        t = bytearray()
        while len(t) < 32:
            run = 1 + rng.getrandbits(3)
            t += bytes([colours[int(rng.random() * 3)]]) * run
        return bytes(t[:32])

    base = [fresh_tile() for _ in range(48)]
    out = bytearray()
    prev = base[0]
    while len(out) < size:
        r = rng.random()
        if r < 0.55:
            tile = prev
        elif r < 0.95:
            tile = base[int(len(base) * rng.random() ** 2)]
        else:
            tile = fresh_tile()
        if rng.random() < 0.06:
            t = bytearray(tile)
            for _ in range(1 + rng.getrandbits(2)):
                t[rng.getrandbits(5)] = rng.getrandbits(8)
            tile = bytes(t)
        out += tile
        prev = tile
    return bytes(out[:size])


def random_part(size, seed):
    rng = random.Random(seed)
    return rng.getrandbits(8 * size).to_bytes(size, "little")


def build_mix(scale):
    """Return ({name: bytes} in mix order, notes)."""
    notes = []
    s = lambda n: max(1, int(n * scale))
    parts = {
        "headers": header_part(s(HEADER_BYTES), notes),
        "cmake": cmake_part(s(CMAKE_BYTES), notes),
        "man": man_part(max(1, round(MAN_PAGES * scale)), notes),
        "tiles": tile_part(s(TILE_BYTES), TILE_SEED),
        "random": random_part(s(RANDOM_BYTES), RANDOM_SEED),
    }
    return parts, notes


# --------------------------------------------------------------------------
# Running one command
# --------------------------------------------------------------------------

TIME = "/usr/bin/time"


def run_timed(argv, stdout_path, stderr_path, timeout, rss_path=None):
    """Spawn argv with stdin from /dev/null; return (seconds, peak_rss_kib).

    stdout goes to stdout_path (a result file or /dev/null), stderr to
    stderr_path.  The child is spawned directly, without a shell.

    The peak memory is only read when rss_path is given, by running the
    command under /usr/bin/time: Linux carries the peak resident size of the
    old address space over an exec, so a child spawned straight from this
    (large) Python process would report at least Python's own size.  The
    small time process forks a child whose figure is the tool's own.
    """
    if rss_path is not None:
        argv = [TIME, "-f", "%M", "-o", rss_path, *argv]
    exe = shutil.which(argv[0]) or argv[0]
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
        (os.POSIX_SPAWN_OPEN, 2, stderr_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
    ]
    start = time.perf_counter()
    pid = os.posix_spawn(exe, argv, os.environ, file_actions=actions)
    timer = threading.Timer(timeout, os.kill, (pid, signal.SIGKILL))
    timer.start()
    try:
        _, status = os.waitpid(pid, 0)
    finally:
        timer.cancel()
    seconds = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        with open(stderr_path, "rb") as f:
            err = f.read(4000).decode(errors="replace").strip()
        why = f"killed by signal {-code}" if code < 0 else f"exit status {code}"
        raise BenchError(f"{' '.join(argv)}: {why}" + (f"\n{err}" if err else ""))
    rss = None
    if rss_path is not None:
        with open(rss_path) as f:
            rss = int(f.read().split()[-1])
    return seconds, rss


class Tool:
    """How one tool compresses and restores; commands write to a file."""

    def __init__(self, name, suffix, compress, restore, to_stdout):
        self.name = name
        self.suffix = suffix
        self._compress = compress
        self._restore = restore
        self.to_stdout = to_stdout  # result is written to stdout

    def compress_argv(self, src, dst):
        return self._compress(src, dst)

    def restore_argv(self, src, dst):
        return self._restore(src, dst)


def make_tools(programs):
    tools = {}
    for name, path in programs.items():
        tools[name] = Tool(name, ".lz",
                           lambda s, d, p=path: [p, "e", s, d],
                           lambda s, d, p=path: [p, "d", s, d], False)
    for level in ("6", "1"):
        tools[f"gzip -{level}"] = Tool(
            f"gzip -{level}", ".gz",
            lambda s, d, lv=level: ["gzip", f"-{lv}", "-c", s],
            lambda s, d: ["gzip", "-d", "-c", s], True)
    tools["lz4 -1"] = Tool("lz4 -1", ".lz4",
                           lambda s, d: ["lz4", "-1", "-q", "-f", s, d],
                           lambda s, d: ["lz4", "-d", "-q", "-f", s, d], False)
    tools["zstd -3"] = Tool("zstd -3", ".zst",
                            lambda s, d: ["zstd", "-3", "-q", "-f", s, "-o", d],
                            lambda s, d: ["zstd", "-d", "-q", "-f", s, "-o", d], False)
    return tools


def file_equals(path, data):
    if os.path.getsize(path) != len(data):
        return False
    with open(path, "rb") as f:
        return f.read() == data


def remove(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def run_pair(tool, work, name, data, timeout, memory=False):
    """Compress and restore one input once; verify; return measurements.

    With memory=True the commands run under /usr/bin/time for their peak
    resident size (those runs are not used for the speed figures).
    """
    src = os.path.join(work, name + ".bin")
    packed = os.path.join(work, f"{name}.{tool.name.replace(' ', '')}{tool.suffix}")
    restored = packed + ".out"
    err = os.path.join(work, "stderr.txt")
    rss = os.path.join(work, "rss.txt") if memory else None
    remove(packed)
    remove(restored)

    argv = tool.compress_argv(src, packed)
    c_sec, c_rss = run_timed(argv, packed if tool.to_stdout else os.devnull, err, timeout, rss)
    if not os.path.exists(packed):
        raise BenchError(f"{' '.join(argv)}: wrote no {packed}")
    size = os.path.getsize(packed)

    argv = tool.restore_argv(packed, restored)
    d_sec, d_rss = run_timed(argv, restored if tool.to_stdout else os.devnull, err, timeout, rss)
    if not os.path.exists(restored) or not file_equals(restored, data):
        raise BenchError(f"{tool.name}: restoring {name} did not give back the input "
                         "(--keep keeps the files)")
    remove(restored)
    return {"size": size, "c_sec": c_sec, "d_sec": d_sec,
            **({"c_rss": c_rss, "d_rss": d_rss} if memory else {})}


PYTHON = "/usr/bin/python3"
PYTHON_BENCH = os.path.join(REPO, "bench", "python_bench.py")
# bench/python_bench.py's status when the module cannot be built or loaded.
PYTHON_BENCH_UNAVAILABLE = 3


def python_bench(build_dir, mix_path, runs):
    """The Python module's rows from bench/python_bench.py, or None with a
    note when the module cannot be had here."""
    if not os.access(PYTHON, os.X_OK):
        note(f"Note: {PYTHON} is missing: no Python rows")
        return None
    note("python: in-process rows (bench/python_bench.py)")
    run = subprocess.run([PYTHON, PYTHON_BENCH, "--build", build_dir, "--mix", mix_path,
                          "--runs", str(runs)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    if run.returncode == PYTHON_BENCH_UNAVAILABLE:
        return None
    if run.returncode != 0:
        raise BenchError(f"{PYTHON_BENCH} failed with status {run.returncode}")
    return run.stdout


# --------------------------------------------------------------------------
# The WebAssembly codec (--wasm)
# --------------------------------------------------------------------------

def build_web_module(build_dir):
    """BUILD/web/marvek.mjs, built (or brought up to date) by the web target."""
    ensure_tools(["cmake", "node"])
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    note(f"building the web target in {build_dir}")
    subprocess.run(["cmake", "--build", build_dir, "--target", "web",
                    "-j", str(os.cpu_count() or 2)], check=True, **quiet)
    module = os.path.join(build_dir, "web", "marvek.mjs")
    if not os.path.exists(module):
        raise BenchError(f"the web target wrote no {module} (is Emscripten installed?)")
    return module


def node_version():
    return subprocess.run(["node", "--version"], capture_output=True, text=True).stdout.strip()


def run_wasm(module, work, name):
    """One Node process: each profile's compress and restore of `name`, twice."""
    packed = [f"{p[-2:]}={os.path.join(work, f'{name}.{p}.lz')}" for p in PROGRAMS]
    run = subprocess.run(["node", os.path.join(REPO, "bench", "wasm_codec.mjs"), module,
                          os.path.join(work, name + ".bin"), *packed],
                         stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if run.returncode != 0:
        raise BenchError(f"the WebAssembly codec failed: {run.stderr.strip()}")
    return json.loads(run.stdout)


# --------------------------------------------------------------------------
# Report
# --------------------------------------------------------------------------

def fmt_mbs(nbytes, sec):
    return f"{nbytes / MB / sec:.1f}" if sec > 0 else "-"


def markdown(header, rows, right):
    cells = [header] + rows
    widths = [max(len(r[i]) for r in cells) for i in range(len(header))]
    def line(r):
        return "| " + " | ".join(c.rjust(w) if i in right else c.ljust(w)
                                 for i, (c, w) in enumerate(zip(r, widths))) + " |"
    sep = "|" + "|".join(("-" * (w + 1) + ":") if i in right else ("-" * (w + 2))
                         for i, w in enumerate(widths)) + "|"
    return "\n".join([line(header), sep] + [line(r) for r in rows])


def median(runs, key):
    return statistics.median(r[key] for r in runs)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(REPO, "build-rel"),
                    help="build tree holding marvek2k and marvek4k; built as "
                         "Release if they are missing (default: %(default)s)")
    ap.add_argument("--runs", type=int, help="runs per measurement (default 5, quick 3)")
    ap.add_argument("--parts", nargs="+", choices=PART_NAMES + ["mix"],
                    help="inputs to time (default: every part and the mix)")
    ap.add_argument("--tools", nargs="+",
                    help="tools to time, by name as in the table, e.g. marvek4k "
                         "'gzip -6' 'lz4 -1' (default: all)")
    ap.add_argument("--extra", action="append", default=[], metavar="FILE",
                    help="also time this file as an input of its own (repeatable)")
    ap.add_argument("--quick", action="store_true",
                    help="3 runs on a mix scaled to a quarter: a smoke test, "
                         "not the reference numbers")
    ap.add_argument("--work", help="directory for the inputs and results "
                                   "(default: a fresh temporary one, removed at the end)")
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    ap.add_argument("--json", metavar="FILE", help="also write every run's numbers here")
    ap.add_argument("--no-python", action="store_true",
                    help="leave out the Python module's in-process rows (bench/python_bench.py)")
    ap.add_argument("--wasm", action="store_true",
                    help="also time the WebAssembly codec in Node on the mix, against "
                         "the programs (builds the web target in --build)")
    ap.add_argument("--timeout", type=float, default=600,
                    help="seconds before one command is killed (default: %(default)s)")
    args = ap.parse_args()

    runs = args.runs or (3 if args.quick else 5)
    if runs < 1:
        ap.error("--runs must be at least 1")
    scale = 0.25 if args.quick else 1.0
    part_sel = args.parts or (PART_NAMES + ["mix"])

    ensure_tools(["gzip", "lz4", "zstd"])
    if not os.access(TIME, os.X_OK):
        install_bench_packages()
    have_time = os.access(TIME, os.X_OK)
    if not have_time:
        note(f"{TIME} is missing and cannot be installed: no memory figures")
    all_tools = make_tools(find_programs(os.path.abspath(args.build), PROGRAMS))
    tool_sel = args.tools or list(all_tools)
    unknown = [t for t in tool_sel if t not in all_tools]
    if unknown:
        ap.error(f"unknown tools {unknown}; choose from {list(all_tools)}")
    tools = [all_tools[t] for t in tool_sel]
    if args.wasm and ("mix" not in part_sel or any(p not in tool_sel for p in PROGRAMS)):
        ap.error("--wasm needs the mix and both programs")
    module = build_web_module(os.path.abspath(args.build)) if args.wasm else None

    parts, notes = build_mix(scale)
    mix = b"".join(parts.values())
    inputs = {n: parts[n] for n in PART_NAMES if n in part_sel}
    if "mix" in part_sel:
        inputs["mix"] = mix
    for path in args.extra:
        with open(path, "rb") as f:
            name = "extra-" + os.path.basename(path)
            inputs[name] = f.read()
    small = mix[:SMALL_INPUT]

    work = args.work or tempfile.mkdtemp(prefix="marvek-bench-")
    os.makedirs(work, exist_ok=True)
    try:
        files = dict(inputs, small=small)
        files.setdefault("mix", mix)  # the memory figures need it
        for name, data in files.items():
            with open(os.path.join(work, name + ".bin"), "wb") as f:
                f.write(data)

        results = {(n, t.name): [] for n in inputs for t in tools}
        wasm_runs = []
        started = time.perf_counter()
        for r in range(runs):
            for name, data in inputs.items():
                note(f"run {r + 1}/{runs}: {name} ({len(data) / MB:.2f} MB)")
                for t in tools:
                    results[(name, t.name)].append(
                        run_pair(t, work, name, data, args.timeout))
                if module and name == "mix":
                    wasm_runs.append(run_wasm(module, work, name))

        # Peak memory: one run of each tool on 1 MB and on the whole mix.
        memory = {}
        if have_time:
            note("peak memory: 1 MB and mix")
            for t in tools:
                memory[t.name] = (run_pair(t, work, "small", small, args.timeout, True),
                                  run_pair(t, work, "mix", mix, args.timeout, True))
        # The Python module in process on the same mix, run by Debian's
        # interpreter, for which the module is built.
        python_rows = None
        if "mix" in inputs and not args.no_python:
            python_rows = python_bench(os.path.abspath(args.build), os.path.join(work, "mix.bin"), runs)
        elapsed = time.perf_counter() - started

        for (name, tname), rs in results.items():
            if len({x["size"] for x in rs}) > 1:
                raise BenchError(f"{tname}: compressed size of {name} changed "
                                 f"between runs: {[x['size'] for x in rs]}")
    finally:
        if not args.keep and not args.work:
            shutil.rmtree(work, ignore_errors=True)

    # ---- report -----------------------------------------------------------
    out = []
    title = "Benchmark" + (" (quick: mix scaled to 1/4, not reference numbers)"
                           if args.quick else "")
    out.append(f"## {title}\n")
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                if l.startswith("model name")), platform.processor() or "?")
    out.append(f"Machine: {cpu}, {os.cpu_count()} cores, {platform.system()} "
               f"{platform.release()}. Median of {runs} alternating runs, "
               f"whole-process wall time, MB = 10^6 bytes, MB/s of uncompressed size.")
    out.append("Inputs: " + ", ".join(
        f"{n} {len(d) / MB:.2f} MB (sha256 {hashlib.sha256(d).hexdigest()[:12]})"
        for n, d in inputs.items()) + ".")
    for n in notes:
        out.append(f"Note: {n}.")
    out.append("")

    rows = []
    for name, data in inputs.items():
        for t in tools:
            rs = results[(name, t.name)]
            size = rs[0]["size"]
            rows.append([name, t.name, f"{size:,}", f"{100 * size / max(1, len(data)):.1f}",
                         fmt_mbs(len(data), median(rs, "c_sec")),
                         fmt_mbs(len(data), median(rs, "d_sec"))])
    out.append(markdown(["input", "tool", "compressed bytes", "% of input",
                         "compress MB/s", "restore MB/s"], rows, {2, 3, 4, 5}))
    out.append("")

    names = [t.name for t in tools]
    progs = [n for n in PROGRAMS if n in names]
    if progs and "mix" in inputs:
        if "gzip -6" in names and "lz4 -1" in names:
            gz = median(results[("mix", "gzip -6")], "c_sec")
            lz = median(results[("mix", "lz4 -1")], "d_sec")
            rows = []
            for p in progs:
                rs = results[("mix", p)]
                rows.append([p, f"{median(rs, 'c_sec'):.3f}", f"{median(rs, 'c_sec') / gz:.2f}",
                             f"{median(rs, 'd_sec'):.3f}", f"{median(rs, 'd_sec') / lz:.2f}"])
            rows.append(["reference: gzip -6, lz4 -d", f"{gz:.3f}", "1.00",
                         f"{lz:.3f}", "1.00"])
            out.append("Wall time on the whole mix, and ratio to gzip -6 (compress) and to "
                       "lz4 -d of the lz4 -1 file (restore); a ratio <= 1.00 is as fast or faster.\n")
            out.append(markdown(["program", "compress s", "vs gzip -6",
                                 "restore s", "vs lz4 -d"], rows, {1, 2, 3, 4}))
            out.append("")
        else:
            out.append("(ratios need the tools 'gzip -6' and 'lz4 -1')\n")
    if python_rows:
        out.append(python_rows)

    if wasm_runs:
        rows = []
        for p in PROGRAMS:
            c_native = median(results[("mix", p)], "c_sec")
            d_native = median(results[("mix", p)], "d_sec")
            rows.append([f"{p}, native program", f"{c_native:.3f}", "1.00", f"{d_native:.3f}", "1.00"])
            for call, label in (("first", "first call"), ("second", "next call")):
                c = statistics.median(r[p[-2:]][f"c_{call}"] for r in wasm_runs)
                d = statistics.median(r[p[-2:]][f"d_{call}"] for r in wasm_runs)
                rows.append([f"{p}, WebAssembly, {label}", f"{c:.3f}", f"{c / c_native:.2f}",
                             f"{d:.3f}", f"{d / d_native:.2f}"])
        out.append(f"The WebAssembly codec (web/marvek.mjs) in Node {node_version()} on the whole mix, "
                   "in-process time of one call, against the native program's whole-process time. "
                   "The first call of a process also waits for the engine to compile the hot code "
                   "and to grow the module's memory.\n")
        out.append(markdown(["codec", "compress s", "vs native", "restore s", "vs native"],
                            rows, {1, 2, 3, 4}))
        out.append("")

    if memory:
        rows = []
        mib = lambda kib: f"{kib / 1024:.2f}"
        for t in tools:
            one, big = memory[t.name]
            rows.append([t.name, mib(one["c_rss"]), mib(big["c_rss"]),
                         mib(one["d_rss"]), mib(big["d_rss"])])
        out.append(f"Peak resident memory in MiB (/usr/bin/time, maximum resident set "
                   f"size), on 1 MB (the first 1 MB of the mix) and on the whole mix "
                   f"({len(mix) / MB:.2f} MB).\n")
        out.append(markdown(["tool", "compress 1 MB", "compress mix",
                             "restore 1 MB", "restore mix"], rows, {1, 2, 3, 4}))
        out.append("")
    out.append(f"Measured in {elapsed:.0f} s.")
    print("\n".join(out))

    if args.json:
        dump = {"runs": runs, "scale": scale, "notes": notes,
                "inputs": {n: len(d) for n, d in inputs.items()},
                "results": [{"input": n, "tool": t, "runs": rs}
                            for (n, t), rs in results.items()],
                "memory": {t: {"small": one, "mix": big}
                           for t, (one, big) in memory.items()},
                "wasm": wasm_runs}
        with open(args.json, "w") as f:
            json.dump(dump, f, indent=1)


if __name__ == "__main__":
    try:
        main()
    except BenchError as e:
        print(f"run_bench: error: {e}", file=sys.stderr)
        sys.exit(1)
    except subprocess.CalledProcessError as e:
        print(f"run_bench: error: {' '.join(map(str, e.cmd))} failed "
              f"with status {e.returncode}", file=sys.stderr)
        sys.exit(1)
