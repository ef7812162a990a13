#!/usr/bin/python3
"""The folder speed-up of python3 -m marvek: one folder of 2,000 files of
mixed sizes, converted with --jobs 1, 2, 4 and 8.

    /usr/bin/python3 bench/folder_bench.py [--build DIR] [--cpus 0-7] [--runs N]
                                            [--files N] [--profile 2k] [--keep DIR]

The folder holds FILES files (default 2,000) in 20 subfolders, sizes drawn
log-uniformly from 200 bytes to 2 MB (fixed seed), each a slice of the
benchmark mix (C++ headers, machine code, manual pages, tiles and random
bytes; bench/run_bench.py builds it), so every kind of data turns up at
every size.  Each run is a whole process,

    taskset -c CPUS python3 -m marvek compress --profile P --jobs N --quiet FOLDER

timed by wall clock from spawn to exit, since what a user waits for is the
end of the folder; the outputs are removed between runs.  The rounds
alternate between the job counts (1 2 4 8 1 2 4 8 ...), and the table
shows the median time of each, the speed-up over one job and the speed-up
over N, which should be 0.7 or more; and the processor time (user plus
system) the run took, which shows what running in parallel costs besides
the work: where it stays flat, a speed-up below N is the machine's, whose
other work took the processors; and the machine's load (the one-minute
average before each run, median).  The interpreter's start, timed as
python3 -m marvek --version in each round, is part of every run and is
not made faster by more jobs.  Every run's outputs are
compared with the first run's (the same bytes whatever the number of
jobs), and those with the library's bytes for each file alone.  Then the
same for decompress on the .lz files.

Pin it to cores no one else is timing on; with other work on the machine
the figures are noisy (say so where they are quoted).
"""

import argparse
import hashlib
import math
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "bench"))
import run_bench  # noqa: E402

SEED = 20270104
JOBS = (1, 2, 4, 8)


def cpu_list(text):
    cpus = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus += range(int(first), int(last or first) + 1)
    return cpus


def make_folder(root, count):
    """FILES .bin files in 20 subfolders; returns their total size."""
    parts, _ = run_bench.build_mix(1)
    mix = b"".join(parts.values())
    rng = random.Random(SEED)
    total = 0
    for k in range(count):
        size = int(math.exp(rng.uniform(math.log(200), math.log(2_000_000))))
        start = rng.randrange(len(mix) - size)
        folder = os.path.join(root, f"d{k % 20:02}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"f{k:04}.bin"), "wb") as f:
            f.write(mix[start:start + size])
        total += size
    return total


def outputs(root, suffix):
    found = []
    for folder, _, files in os.walk(root):
        found += [os.path.join(folder, n) for n in files if n.endswith(suffix)]
    return sorted(found)


def digest(paths):
    h = hashlib.sha256()
    for path in paths:
        with open(path, "rb") as f:
            h.update(os.path.basename(path).encode() + b"\0" + f.read())
    return h.hexdigest()


def one_run(build, cpus, direction, profile, jobs, root):
    return timed(build, cpus, [direction, "--profile", profile, "--jobs", str(jobs), "--quiet", root])


def timed(build, cpus, arguments):
    """Wall and processor seconds of one python3 -m marvek ARGUMENTS."""
    environment = dict(os.environ, PYTHONPATH=os.path.join(build, "python"), PYTHONDONTWRITEBYTECODE="1")
    argv = ["taskset", "-c", cpus, "/usr/bin/python3", "-m", "marvek", *arguments]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    run = subprocess.run(argv, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if run.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed ({run.returncode}): {run.stderr.decode()[-500:]}")
    return seconds, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def measure(build, cpus, direction, profile, root, runs):
    """Median wall and processor seconds and load for each job count, and
    the median wall time of the interpreter's start (--version)."""
    made = ".lz" if direction == "compress" else ".bin"
    times = {jobs: [] for jobs in JOBS}
    processor = {jobs: [] for jobs in JOBS}
    load = {jobs: [] for jobs in JOBS}
    start = []
    first = None
    for round_ in range(runs):
        start.append(timed(build, cpus, ["--version"])[0])
        for jobs in JOBS:
            for path in outputs(root, made):
                os.unlink(path)
            load[jobs].append(os.getloadavg()[0])
            wall, used = one_run(build, cpus, direction, profile, jobs, root)
            times[jobs].append(wall)
            processor[jobs].append(used)
            now = digest(outputs(root, made))
            if first is None:
                first = now
            elif now != first:
                sys.exit(f"{direction} --jobs {jobs} wrote other bytes than the first run")
            print(f"  {direction} round {round_ + 1} --jobs {jobs}: {times[jobs][-1]:.2f} s", file=sys.stderr)
    medians = {jobs: (statistics.median(times[jobs]), statistics.median(processor[jobs]),
                      statistics.median(load[jobs])) for jobs in JOBS}
    return medians, statistics.median(start)


def check_alone(build, profile, root):
    """Each output against the library's bytes for its file alone."""
    sys.path.insert(0, os.path.join(build, "python"))
    import marvek
    for path in outputs(root, ".bin"):
        with open(path, "rb") as f:
            data = f.read()
        with open(path[:-4] + ".lz", "rb") as f:
            if f.read() != marvek.compress(data, profile):
                sys.exit(f"{path[:-4]}.lz is not the program's bytes for {path} alone")


def table(direction, measured, total, cpus):
    medians, start = measured
    print(f"\n{direction}, {total / 1e6:.1f} MB in the files, taskset -c {cpus}; the interpreter's start "
          f"(python3 -m marvek --version) takes {start:.3f} s of each run:\n")
    print("| --jobs | seconds | MB/s | speed-up | speed-up / jobs | processor s | processor / --jobs 1 | load |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|")
    for jobs, (seconds, used, load) in medians.items():
        speed_up = medians[1][0] / seconds
        print(f"| {jobs} | {seconds:.2f} | {total / seconds / 1e6:.1f} | {speed_up:.2f} | {speed_up / jobs:.2f} "
              f"| {used:.2f} | {used / medians[1][1]:.2f} | {load:.1f} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build-rel"),
                        help="build tree holding python/marvek (default build-rel)")
    parser.add_argument("--cpus", default="0-7", help="processors to pin every run to (default 0-7)")
    parser.add_argument("--runs", type=int, default=3, help="rounds (default 3)")
    parser.add_argument("--files", type=int, default=2000, help="files in the folder (default 2000)")
    parser.add_argument("--profile", default="2k", choices=("2k", "4k"))
    parser.add_argument("--keep", metavar="DIR", help="make the folder here and keep it")
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    if not os.path.isdir(os.path.join(build, "python", "marvek")):
        subprocess.run(["cmake", "-S", REPO, "-B", build, "-DCMAKE_BUILD_TYPE=Release"], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "--target", "marvek_python", "-j8"], check=True)
    if len(cpu_list(arguments.cpus)) < max(JOBS):
        print(f"note: {arguments.cpus} has fewer than {max(JOBS)} processors", file=sys.stderr)
    work = arguments.keep or tempfile.mkdtemp(prefix="marvek-folder-")
    root = os.path.join(work, "folder")
    shutil.rmtree(root, ignore_errors=True)
    try:
        total = make_folder(root, arguments.files)
        print(f"{arguments.files} files, {total} bytes in {root}", file=sys.stderr)
        compressed = measure(build, arguments.cpus, "compress", arguments.profile, root, arguments.runs)
        check_alone(build, arguments.profile, root)
        originals = os.path.join(work, "originals")
        shutil.rmtree(originals, ignore_errors=True)
        os.rename(root, originals)
        shutil.copytree(originals, root, ignore=shutil.ignore_patterns("*.bin"))
        restored = measure(build, arguments.cpus, "decompress", arguments.profile, root, arguments.runs)
        if digest(outputs(root, ".bin")) != digest(outputs(originals, ".bin")):
            sys.exit("decompress did not restore the files")
        print(f"\n{arguments.files} files of 200 B to 2 MB (log-uniform, seed {SEED}), marvek{arguments.profile}, "
              f"median of {arguments.runs} rounds, wall time of the whole process.")
        table("compress", compressed, total, arguments.cpus)
        table("decompress", restored, total, arguments.cpus)
    finally:
        if not arguments.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
