#!/usr/bin/env bash
# Rebuilds the seed corpora in fuzz/corpus/ from small inputs, compressing
# them with the project's own programs.  Usage: fuzz/make_corpus.sh BUILD_DIR
# (a build holding marvek2k and marvek4k).  The files named by a hash were
# added from long fuzzer runs with libFuzzer's -merge=1, which keeps only
# inputs that reach coverage the seeds did not.
set -euo pipefail
build=$(cd "${1:?usage: make_corpus.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$here/corpus/round_trip" "$here/corpus/decode" "$here/corpus/naming"

# Raw inputs: the shapes that matter to the encoder.
raw=$here/corpus/round_trip
: > "$raw/empty"
printf 'A' > "$raw/one_byte"
printf 'ABCABCABCABC' > "$raw/abc4"
printf '\377\377\377\377\377xyz' > "$raw/fill_2k_then_xyz"
printf 'abc abc' > "$raw/space_4k"
head -c 40 /dev/zero > "$raw/zeros40"
printf 'a%.0s' $(seq 35) > "$raw/run35"
printf ' %.0s' $(seq 300) > "$raw/spaces300"
printf '\377%.0s' $(seq 300) > "$raw/ff300"
# Files shorter than 2F - 1 bytes whose full matches cross the window's end,
# where the mirror behind it still holds older bytes.
python3 -c 'import sys; sys.stdout.buffer.write(b"\0" * 7 + b" " * 21)' > "$raw/short_end_4k"
python3 -c 'import sys; sys.stdout.buffer.write(b"\0" * 15 + b"\377" * 37)' > "$raw/short_end_2k"
head -c 5000 "$here/../codec/encoder.cpp" > "$raw/text"
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7 + (i >> 5)) & 0xFF for i in range(4200)))' > "$raw/ramp"
python3 -c 'import sys; sys.stdout.buffer.write(b"".join(b"ab"[(i * i >> 3) & 1:][:1] for i in range(3000)))' > "$raw/two_symbols"
for p in 2k 4k; do
    python3 "$here/../bench/make_slow_input.py" $p 4096 "$raw/deep_trees_$p"
done
# Longer than the programs' blocks: these two compress to 65538 bytes
# (marvek2k) and 65537 bytes (marvek4k), just past the decoder's first
# input block, and the fuzzer's changes to them move the end across it.
seq 1 20272 > "$raw/numbers"
{ printf xy; head -c 555051 /dev/zero | tr '\0' a; } > "$raw/xy_then_a_run"

# Compressed inputs: each raw input through both programs, plus damaged ones.
dec=$here/corpus/decode
for f in "$raw"/*; do
    name=$(basename "$f")
    for p in 2k 4k; do
        cp "$f" "$work/in.bin"
        (cd "$work" && "$build/marvek$p" in.bin < /dev/null > /dev/null)
        cp "$work/in.lz" "$dec/${name}_$p.lz"
    done
done
head -c 9 "$dec/abc4_2k.lz" > "$dec/cut_in_pair_2k.lz"
head -c 3 "$dec/abc4_4k.lz" > "$dec/short_header.lz"
printf '\005\000\000\200\377ABCDEFGH' > "$dec/capped_2k.lz"
printf '\005\000\000\000\377ABCDEFGH' > "$dec/flag_clear.lz"
printf '\000\000\377\377\000\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377' > "$dec/longest_pairs.lz"

# Arguments for the naming rules.
nam=$here/corpus/naming
i=0
for a in data.bin data.lz .bin .lz x.bin.lz x.lz.bin dir.bin/x.lz x.binary x.lzx \
         DATA.BIN plain 'a b.bin' '..lz' '.bi.bin' 'x.lz.lz' 'x.bin.bin' '/tmp/dir.lz/f.bin'; do
    printf '%s' "$a" > "$nam/arg_$i"
    i=$((i + 1))
done
