#!/usr/bin/env bash
# The one driver of every test, step by step:
#   1. install what is missing (as root, where apt-get is: .ci/install-packages.sh);
#   2. the suite (GoogleTest, the Python module's tests, the install checks,
#      the clients of the C interface: C, ctypes and C#) with g++ in
#      Release, with clang++, and under AddressSanitizer and
#      UndefinedBehaviorSanitizer; and the codec's cases on its portable
#      path, the match trees checked as they go (the presets of
#      CMakePresets.json);
#   3. the Python wheel in a fresh virtual environment;
#   4. the bounded fuzzing runs (.ci/fuzz.sh);
#   5. the Windows programs and marvek.dll under Wine (.ci/windows.sh);
#   6. the web page and the JavaScript module (tests/web/run.sh);
#   7. the release packages: built twice from clean clones in two folders,
#      compared byte for byte, then each taken as a user would
#      (.ci/release_check.sh).
# The steps install nothing themselves.  A step whose tools are missing is
# skipped with a line saying so; with CI=true nothing may be skipped.
#
# It writes its builds into the checkout: build-tests/gcc, build-tests/portable,
# build-tests/clang, build-tests/sanitize, build-fuzz, build-windows and build-wheel
# (the release packages are built in a temporary folder).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    bash .ci/install-packages.sh
fi

run_suite() {  # a preset of CMakePresets.json, built in build-tests/PRESET
    echo "=== build-tests/$1"
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$jobs"
    ctest --preset "$1" -j "$jobs"
}

skip_or_fail() {
    if [ "${CI:-}" = true ]; then echo "missing: $1" >&2; exit 1; fi
    echo "=== skipped: $1"
}

# The suites run the C client with pkg-config and the C# client with Mono
# where they are installed.
if ! bash .ci/install-packages.sh --check clients; then
    skip_or_fail "pkg-config and Mono (for the C and C# clients of the C interface)"
fi
run_suite gcc
# The codec's portable path (plain C++ where x86-64 has inline assembly, as
# WebAssembly builds it), with the encoder checking its match trees as it
# goes: the codec's own cases and the differential tests.
run_suite portable
if command -v clang++ >/dev/null; then
    run_suite clang
else
    skip_or_fail "clang++"
fi
run_suite sanitize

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
    bash .ci/windows.sh build-tests/gcc
else
    skip_or_fail "MinGW-w64 and Wine (for the Windows programs)"
fi
if command -v em++ >/dev/null && { [ -n "${MARVEK_CHROMIUM:-}" ] || command -v chromium >/dev/null; }; then
    echo "=== web page and JavaScript module"
    bash tests/web/run.sh build-tests/gcc
else
    skip_or_fail "Emscripten and Chromium (for the web page)"
fi
if git -c safe.directory='*' rev-parse --is-inside-work-tree >/dev/null 2>&1 &&
   bash .ci/install-packages.sh --check release windows web python clients; then
    echo "=== release packages"
    bash .ci/release_check.sh
else
    skip_or_fail "a git checkout, and dpkg-dev, lintian and the tools of every part (for the release packages)"
fi
echo "=== all tests passed"
