#!/usr/bin/env bash
# Builds and runs every test: the suite with g++ (Release), with clang++, and
# under AddressSanitizer and UndefinedBehaviorSanitizer; then the bounded
# fuzzing runs and the Windows programs under Wine where their scripts and
# tools are present.  With CI=true nothing may be skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {  # name, then cmake configure arguments
    local dir="build-tests/$1"; shift
    echo "=== $dir"
    cmake -S . -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

skip_or_fail() {
    if [ "${CI:-}" = true ]; then echo "missing: $1" >&2; exit 1; fi
    echo "=== skipped: $1"
}

run_suite gcc -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++
if command -v clang++ >/dev/null; then
    run_suite clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++
else
    skip_or_fail "clang++"
fi
run_suite sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ -DMARVEK_SANITIZE=ON

for extra in .ci/fuzz.sh .ci/windows.sh; do
    if [ -f "$extra" ]; then
        echo "=== $extra"
        bash "$extra"
    fi
done
echo "=== all tests passed"
