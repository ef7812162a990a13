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

if [ -f .ci/fuzz.sh ]; then
    echo "=== fuzzing"
    bash .ci/fuzz.sh
fi
if command -v x86_64-w64-mingw32-g++ >/dev/null && command -v wine >/dev/null; then
    echo "=== Windows programs under Wine"
    bash .ci/windows.sh test build-tests/gcc
else
    skip_or_fail "MinGW-w64 and Wine (for the Windows programs)"
fi
if command -v em++ >/dev/null && { [ -n "${MARVEK_CHROMIUM:-}" ] || command -v chromium >/dev/null; }; then
    echo "=== web page and JavaScript module"
    bash tests/web/run.sh build-tests/gcc
else
    skip_or_fail "Emscripten and Chromium (for the web page)"
fi
echo "=== all tests passed"
