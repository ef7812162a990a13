#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a bounded
# time on a copy of its seed corpus (the repository is not modified).  Any
# finding (crash, sanitizer report, failed check, input slower than the
# timeout, memory blow-up) fails the script.
#
# Usage: .ci/fuzz.sh [SECONDS_PER_TARGET]   (default 60)
# Runs as root without standard input; installs clang and its fuzzer
# runtime with apt-get when they are missing.
set -euo pipefail

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bash "$root/.ci/install-packages.sh" fuzz

CXX=clang++ cmake -S "$root" -B "$build" -DMARVEK_FUZZ=ON -DMARVEK_BUILD_TESTS=OFF -DMARVEK_WERROR=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo < /dev/null
cmake --build "$build" -j "$(nproc)" --target decode_fuzz round_trip_fuzz naming_fuzz < /dev/null

# target:longest input
targets=(decode:8192 round_trip:8192 naming:512)
pids=()
for entry in "${targets[@]}"; do
    t=${entry%%:*}
    cp -r "$root/fuzz/corpus/$t" "$work/corpus_$t"
    mkdir -p "$work/findings_$t"
    "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -max_len="${entry##*:}" -timeout=20 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/findings_$t/" \
        "$work/corpus_$t" < /dev/null > "$work/log_$t" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
    t=${targets[$i]%%:*}
    if wait "${pids[$i]}"; then
        echo "fuzz $t: no finding ($(grep -Eo 'stat::number_of_executed_units: [0-9]+' "$work/log_$t" | grep -Eo '[0-9]+$') executions," \
             "$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$work/log_$t" | tail -n 1))"
    else
        status=1
        echo "fuzz $t: FINDING"
        tail -n 60 "$work/log_$t"
        for f in "$work/findings_$t"/*; do
            [ -e "$f" ] && { echo "input $(basename "$f"):"; od -A x -t x1z -v "$f" | head -n 40; }
        done
    fi
done
exit $status
