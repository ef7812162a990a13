#!/usr/bin/python3
"""In-process benchmark of the Python module marvek on the benchmark mix.

    /usr/bin/python3 bench/python_bench.py [--build DIR] [--runs N] [--mix FILE] [--quick]

Times, in this process and on the mix that run_bench.py builds (or FILE):
  * marvek.compress(mix, p) against zlib.compress(mix, 6), each profile;
  * marvek.decompress of that against zlib.decompress of zlib's;
  * four threads, each compressing its own quarter of the mix with a
    Session of its own, against one thread compressing the four quarters
    one after the other, each with a Session of its own.
Each figure is the median wall time of N runs; the runs alternate between
the contenders.  Every result is checked: the restored bytes against the
mix, the threads' bytes against the single thread's.  run_bench.py runs
this and prints its table beside the programs'; run alone it prints the
table as markdown.

The module is imported from DIR/python (default: build-rel, as for
run_bench.py), built there first if it is missing.  Debian's interpreter,
/usr/bin/python3, is the one the module is built for.
"""

import argparse
import os
import statistics
import subprocess
import sys
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
THREADS = 4


# The status when the module cannot be built or loaded (run_bench.py then
# leaves the rows out).
UNAVAILABLE = 3


def load_module(build):
    """The module of the build tree, built first (as Release) if missing."""
    package = os.path.join(build, "python")
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            subprocess.run(["cmake", "-S", REPO, "-B", build, "-DCMAKE_BUILD_TYPE=Release"], check=True, **quiet)
        subprocess.run(["cmake", "--build", build, "--target", "marvek_python", "-j", str(os.cpu_count() or 2)],
                       check=True, **quiet)
        sys.path.insert(0, package)
        import marvek
    except (subprocess.CalledProcessError, ImportError) as e:
        print(f"Note: the Python module cannot be built or loaded here ({e}); install pybind11-dev "
              "and python3-pybind11 for the Python rows", file=sys.stderr)
        sys.exit(UNAVAILABLE)
    return marvek


def timed(work):
    started = time.perf_counter()
    result = work()
    return time.perf_counter() - started, result


def in_threads(works):
    """Runs each work in a thread of its own; returns the results in order."""
    results = [None] * len(works)

    def run(i):
        results[i] = works[i]()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(works))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def measure(marvek, mix, runs, note):
    """{name: [seconds of each run]} and the compressed sizes."""
    quarter = -(-len(mix) // THREADS)
    quarters = [mix[i:i + quarter] for i in range(0, len(mix), quarter)]
    times = {}
    sizes = {"zlib": None}

    def add(name, seconds):
        times.setdefault(name, []).append(seconds)

    for r in range(runs):
        note(f"python: run {r + 1}/{runs}")
        seconds, packed = timed(lambda: zlib.compress(mix, 6))
        add("zlib compress", seconds)
        sizes["zlib"] = len(packed)
        seconds, restored = timed(lambda: zlib.decompress(packed))
        add("zlib decompress", seconds)
        assert restored == mix, "zlib gave back other bytes"
        for p in marvek.PROFILES:
            seconds, packed = timed(lambda: marvek.compress(mix, p))
            add(f"{p} compress", seconds)
            sizes[p] = len(packed)
            seconds, restored = timed(lambda: marvek.decompress(packed, p))
            add(f"{p} decompress", seconds)
            if restored != mix:
                raise SystemExit(f"python_bench: marvek.decompress(..., {p!r}) gave back other bytes")
            works = [lambda q=q: marvek.Session(p).compress(q) for q in quarters]
            seconds, one = timed(lambda: [w() for w in works])
            add(f"{p} one thread", seconds)
            seconds, four = timed(lambda: in_threads(works))
            add(f"{p} {THREADS} threads", seconds)
            if four != one:
                raise SystemExit(f"python_bench: {p}: the threads' bytes differ from one thread's")
    return times, sizes


def table(marvek, times, mix_size):
    med = {name: statistics.median(values) for name, values in times.items()}
    rows = []
    for p in marvek.PROFILES:
        rows.append((f"marvek.compress(mix, {p!r}) / zlib.compress(mix, 6)", med[f"{p} compress"],
                     med["zlib compress"], med[f"{p} compress"] / med["zlib compress"], "≤ 1.0"))
        rows.append((f"marvek.decompress(..., {p!r}) / zlib.decompress(...)", med[f"{p} decompress"],
                     med["zlib decompress"], med[f"{p} decompress"] / med["zlib decompress"], "≤ 0.5"))
    for p in marvek.PROFILES:
        rows.append((f"{THREADS} threads, a Session each, vs one thread, {p!r}", med[f"{p} {THREADS} threads"],
                     med[f"{p} one thread"], med[f"{p} one thread"] / med[f"{p} {THREADS} threads"], "≥ 3×"))
    out = ["| Python, in process | marvek s | zlib / one thread s | ratio | goal |",
           "|---|---:|---:|---:|---|"]
    for name, ours, theirs, ratio, goal in rows:
        unit = "×" if "threads" in name else ""
        out.append(f"| {name} | {ours:.3f} | {theirs:.3f} | {ratio:.2f}{unit} | {goal} |")
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(REPO, "build-rel"),
                    help="build tree whose python/ holds the module (default: %(default)s)")
    ap.add_argument("--runs", type=int, help="runs per figure (default 5, quick 3)")
    ap.add_argument("--mix", help="file holding the mix (default: build it as run_bench.py does)")
    ap.add_argument("--quick", action="store_true", help="3 runs on a mix scaled to a quarter")
    args = ap.parse_args()
    runs = args.runs or (3 if args.quick else 5)

    def note(message):
        print(message, file=sys.stderr, flush=True)

    marvek = load_module(os.path.abspath(args.build))
    if args.mix:
        with open(args.mix, "rb") as f:
            mix = f.read()
    else:
        sys.path.insert(0, HERE)
        import run_bench
        parts, _ = run_bench.build_mix(0.25 if args.quick else 1.0)
        mix = b"".join(parts.values())
    times, sizes = measure(marvek, mix, runs, note)
    print(f"In-process Python (/usr/bin/python3 {sys.version.split()[0]}), median of {runs} alternating "
          f"runs on the mix ({len(mix) / 1e6:.2f} MB); compressed: "
          + ", ".join(f"{k} {100 * v / len(mix):.1f} %" for k, v in sizes.items()) + ".\n")
    print(table(marvek, times, len(mix)))


if __name__ == "__main__":
    main()
