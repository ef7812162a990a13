#!/usr/bin/env bash
# Builds and runs every test: the suite with g++ (Release), with clang++, and
# under AddressSanitizer and UndefinedBehaviorSanitizer; then the bounded
# fuzzing runs and the Windows programs under Wine where their scripts and
# tools are present.  With CI=true nothing may be skipped.
#
# Run as root on a machine with apt-get (Debian, a container, CI), it first
# installs what is missing (.ci/install-packages.sh).  It writes its builds
# into the checkout: build-tests/gcc, build-tests/clang, build-tests/sanitize,
# build-fuzz and build-windows.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    bash .ci/install-packages.sh
fi

run_suite() {  # name, then cmake configure arguments
    local dir="build-tests/$1"; shift
    echo "=== $dir"
    cmake -S . -B "$dir" -DMARVEK_BUILD_TESTS=ON -DMARVEK_WERROR=ON "$@" >/dev/null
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

# The Python module's tests ran in each suite above; its wheel is built and
# installed into a fresh virtual environment here.
if bash .ci/install-packages.sh --check python; then
    echo "=== Python wheel"
    bash python/check_wheel.sh
else
    skip_or_fail "pybind11, pytest, pip and venv for /usr/bin/python3 (for the Python module)"
fi
if bash .ci/install-packages.sh --check fuzz; then
    echo "=== fuzzing"
    bash .ci/fuzz.sh
else
    skip_or_fail "clang++ and its libFuzzer runtime (for fuzzing)"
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
