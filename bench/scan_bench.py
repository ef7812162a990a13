#!/usr/bin/python3
"""The speed of scan() and its false findings, on images made here.

    /usr/bin/python3 bench/scan_bench.py [--build DIR] [--cpu C] [--rounds N] [--size MiB]
                                          [--seeds N] [--keep DIR]

The images (SIZE MiB each, default 64; fixed seeds):
    random-K  random bytes, for seeds 1 to N (default 4): every stream
              found there is false;
    ff        all 0xFF, the padding of flash and ROM images: none may be
              found;
    text      manual pages and C++ headers of this machine, then generated
              prose with accented words (UTF-8), to the size: none may be
              found;
    binary    the executables and libraries of /usr/bin and
              /usr/lib/x86_64-linux-gnu, concatenated: what machine code
              holds by chance;
    dense     streams everywhere: slices of the benchmark mix (bench/
              run_bench.py) of 16 bytes to 256 KiB, log-uniform, each
              compressed by one program in turn, with 0 to 32 bytes of
              padding between them (zeros, FF or random); every stream
              planted must be found, at its place; what else is found
              (the empty file's header, which four bytes across a
              stream's edge can make) is counted.
Each image is scanned in process by BUILD/marvek_scan_bench, pinned to
processor C (`taskset -c C`), the fastest of N rounds, processor time.
For the images without streams, both programs compress it as a whole
process on the same processor, processor time (user plus system), the
fastest of N: the scan must take no longer.  For the dense image, every
stream planted is restored twice as a file of its own by its program, a
whole process each, processor time summed (what finding them takes
without scan): the scan must take no longer.  The benchmark also restores
every stream found twice with the library's streaming decompress in
process, the decoding alone, which the scan, compressing everything it
restores to check it, cannot match.
The heap the scan holds at once is counted too (the image, read before,
and the list of results aside).

The targets marvek2k, marvek4k, marvek_scan_bench and marvek_python are
built in BUILD first.
"""

import argparse
import gzip
import math
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "bench"))
import run_bench  # noqa: E402

MiB = 1 << 20
WORDS = ("the of and a to in is you that it he was for on are as with his they at be this from "
         "café naïve façade über Ærø smörgåsbord déjà vu jalapeño piñata Straße Łódź "
         "Ελλάδα мир 日本語 ").split()


def text_image(size):
    parts = []
    for folder in ("/usr/share/man/man1", "/usr/share/man/man3", "/usr/share/man/man8"):
        if os.path.isdir(folder):
            for name in sorted(os.listdir(folder)):
                path = os.path.join(folder, name)
                try:
                    with open(path, "rb") as f:
                        data = f.read()
                except OSError:
                    continue
                if name.endswith(".gz"):
                    try:
                        data = gzip.decompress(data)
                    except OSError:
                        continue
                parts.append(data)
                if sum(map(len, parts)) > size // 3:
                    break
    for root, _, files in sorted(os.walk("/usr/include")):
        for name in sorted(files):
            try:
                with open(os.path.join(root, name), "rb") as f:
                    parts.append(f.read())
            except OSError:
                pass
        if sum(map(len, parts)) > 2 * size // 3:
            break
    rng = random.Random(3)
    have = sum(map(len, parts))
    lines = []
    while have < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(4, 16))).capitalize() + ".\n"
        lines.append(line)
        have += len(line.encode())
    parts.append("".join(lines).encode())
    return b"".join(parts)[:size]


def binary_image(size):
    parts, have = [], 0
    for folder in ("/usr/bin", "/usr/lib/x86_64-linux-gnu"):
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                continue
            parts.append(data)
            have += len(data)
            if have >= size:
                return b"".join(parts)[:size]
    return b"".join(parts)[:size]


def dense_image(size, marvek):
    parts, _ = run_bench.build_mix(1)
    mix = b"".join(parts.values())
    rng = random.Random(5)
    image, planted = bytearray(), []
    while True:
        length = int(math.exp(rng.uniform(math.log(16), math.log(256 << 10))))
        start = rng.randrange(len(mix) - length)
        profile = ("2k", "4k")[len(planted) % 2]
        stream = marvek.compress(mix[start:start + length], profile)
        pad = rng.randrange(33)
        padding = rng.choice((bytes(pad), b"\xff" * pad, rng.randbytes(pad)))
        if len(image) + len(stream) + len(padding) > size:
            break
        planted.append((len(image), len(stream), profile))
        image += stream + padding
    return bytes(image), planted


def cpu_seconds(argv):
    """Processor time (user plus system) of one whole process."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def restore_with_programs(build, cpu, work, data, planted):
    """Processor time of restoring every stream planted twice, each as a
    file of its own, with its program as a whole process: what finding
    them without scan would take."""
    folder = os.path.join(work, "streams")
    os.makedirs(folder, exist_ok=True)
    runs = []
    for k, (offset, length, profile) in enumerate(planted):
        path = os.path.join(folder, f"{k}.lz")
        with open(path, "wb") as f:
            f.write(data[offset:offset + length])
        runs.append(["taskset", "-c", cpu, os.path.join(build, f"marvek{profile}"), "d", path,
                     os.path.join(folder, "out.bin")])
    # taskset's own start counts too; it is the same for every run, and
    # small beside a program's.
    seconds = sum(cpu_seconds(run) for _ in range(2) for run in runs)
    shutil.rmtree(folder)
    return seconds


def scan_figures(build, cpu, rounds, path):
    run = subprocess.run(["taskset", "-c", cpu, os.path.join(build, "marvek_scan_bench"), "--rounds", str(rounds),
                          path], stdout=subprocess.PIPE, check=True)
    fields = run.stdout.decode().splitlines()[1].split()
    return {"seconds": float(fields[2]), "encoder": int(fields[4]), "cut": int(fields[5]), "heap": int(fields[7]),
            "restore_twice": float(fields[8])}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build-rel"), help="build tree (default build-rel)")
    parser.add_argument("--cpu", default="11", help="the processor every timed run is pinned to (default 11)")
    parser.add_argument("--rounds", type=int, default=3, help="rounds, the fastest counts (default 3)")
    parser.add_argument("--size", type=int, default=64, help="MiB in each image (default 64)")
    parser.add_argument("--seeds", type=int, default=4, help="random images (default 4)")
    parser.add_argument("--keep", metavar="DIR", help="write the images here and keep them")
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", REPO, "-B", build, "-DCMAKE_BUILD_TYPE=Release"], check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j8", "--target", "marvek2k", "marvek4k", "marvek_scan_bench",
                    "marvek_python"], check=True, stdout=subprocess.DEVNULL)
    sys.path.insert(0, os.path.join(build, "python"))
    import marvek

    size = arguments.size * MiB
    work = arguments.keep or tempfile.mkdtemp(prefix="marvek-scan-")
    os.makedirs(work, exist_ok=True)
    rows = []
    try:
        images = [(f"random-{seed}", random.Random(seed).randbytes(size), None)
                  for seed in range(1, arguments.seeds + 1)]
        images += [("ff", b"\xff" * size, None), ("text", text_image(size), None),
                   ("binary", binary_image(size), None)]
        dense, planted = dense_image(size, marvek)
        images.append(("dense", dense, planted))
        for name, data, planted in images:
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.write(data)
            print(f"{name}: {len(data)} bytes", file=sys.stderr)
            figures = scan_figures(build, arguments.cpu, arguments.rounds, path)
            row = {"name": name, "bytes": len(data), **figures}
            if planted is None:
                for program in ("marvek2k", "marvek4k"):
                    row[program] = min(cpu_seconds(["taskset", "-c", arguments.cpu, os.path.join(build, program),
                                                    "e", path, os.path.join(work, "out.lz")])
                                       for _ in range(arguments.rounds))
            else:
                found = [(s.offset, s.length, s.profile) for s in marvek.scan(data)]
                row["planted"] = len(planted)
                row["missed"] = len(set(planted) - set(found))
                row["extra"] = len(set(found) - set(planted))
                row["programs_twice"] = restore_with_programs(build, arguments.cpu, work, data, planted)
            rows.append(row)
            del data
    finally:
        if not arguments.keep:
            shutil.rmtree(work, ignore_errors=True)

    print(f"\nscan() on images of {arguments.size} MiB, taskset -c {arguments.cpu}, processor time, "
          f"fastest of {arguments.rounds}.\n")
    print("| image | scan s | MB/s | found: encoder | cut | heap KiB | marvek2k e s | marvek4k e s | scan / faster e |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for row in rows:
        if "planted" in row:
            continue
        faster = min(row["marvek2k"], row["marvek4k"])
        print(f"| {row['name']} | {row['seconds']:.3f} | {row['bytes'] / row['seconds'] / 1e6:.0f} | {row['encoder']} "
              f"| {row['cut']} | {row['heap'] / 1024:.0f} | {row['marvek2k']:.3f} | {row['marvek4k']:.3f} "
              f"| {row['seconds'] / faster:.2f} |")
    print("\n| dense image | streams planted | missed | extra | scan s | restore all twice, programs s | scan / that "
          "| restore all twice, in process s | scan / that |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for row in rows:
        if "planted" in row:
            print(f"| {row['name']} | {row['planted']} | {row['missed']} | {row['extra']} | {row['seconds']:.3f} "
                  f"| {row['programs_twice']:.3f} | {row['seconds'] / row['programs_twice']:.2f} "
                  f"| {row['restore_twice']:.3f} | {row['seconds'] / row['restore_twice']:.2f} |")
    randoms = [row for row in rows if row["name"].startswith("random")]
    false = sum(row["encoder"] + row["cut"] for row in randoms)
    print(f"\nFalse findings on random bytes: {false} in {len(randoms) * arguments.size} MiB.")


if __name__ == "__main__":
    main()
