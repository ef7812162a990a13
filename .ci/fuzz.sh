#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a bounded
# time on a copy of its seed corpus (the repository is not modified), the
# codec targets twice at once, on short and on long inputs.  Any
# finding (crash, sanitizer report, failed check, input slower than the
# timeout, memory blow-up) fails the script.
#
# Usage: .ci/fuzz.sh [SECONDS_PER_RUN]   (default 60; the runs go in parallel)
# Needs clang++ and its libFuzzer runtime (.ci/install-packages.sh fuzz);
# tests/run_all.sh installs them before it runs this step.
set -euo pipefail

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! bash "$root/.ci/install-packages.sh" --check fuzz; then
    echo "fuzz.sh: clang++ or its libFuzzer runtime is missing (.ci/install-packages.sh fuzz)" >&2
    exit 1
fi

# The `fuzz` preset: clang++ with libFuzzer, in build-fuzz.
(cd "$root" && cmake --preset fuzz && cmake --build --preset fuzz -j "$(nproc)") < /dev/null

# target:longest input.  The codec targets run twice side by side: on short
# inputs, many thousands of them, where the tiny blocks cross an edge every
# few bytes; and on inputs up to 1 MiB grown from the long seeds, which cross
# the edges of the programs' 64 and 256 KiB blocks.  The smallest parse runs
# on inputs up to 256 KiB, which cross the edges of its own 64 KiB blocks.
runs=(decode:8192 decode:1048576 round_trip:8192 round_trip:1048576 naming:512 match_tree:12000 smallest:262144)
pids=()
for run in "${runs[@]}"; do
    t=${run%%:*}
    name=${t}_${run##*:}
    cp -r "$root/fuzz/corpus/$t" "$work/corpus_$name"
    mkdir -p "$work/findings_$name"
    "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -max_len="${run##*:}" -timeout=20 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/findings_$name/" \
        "$work/corpus_$name" < /dev/null > "$work/log_$name" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!runs[@]}"; do
    run=${runs[$i]}
    name=${run%%:*}_${run##*:}
    label="${run%%:*} (up to ${run##*:} bytes)"
    if wait "${pids[$i]}"; then
        echo "fuzz $label: no finding ($(grep -Eo 'stat::number_of_executed_units: [0-9]+' "$work/log_$name" | grep -Eo '[0-9]+$') executions," \
             "$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$work/log_$name" | tail -n 1))"
    else
        status=1
        echo "fuzz $label: FINDING"
        tail -n 60 "$work/log_$name"
        for f in "$work/findings_$name"/*; do
            [ -e "$f" ] && { echo "input $(basename "$f"):"; od -A x -t x1z -v "$f" | head -n 40; }
        done
    fi
done
exit $status
