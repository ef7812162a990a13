#!/usr/bin/env bash
# The Windows programs and the release files, checked on a Debian machine:
# builds the `windows` preset, runs the Wine tests against the Linux
# programs in LINUX_BUILD (built here when not given), then a C program on
# marvek.dll under Wine, and makes the ZIP.
#
#   .ci/windows.sh [LINUX_BUILD]
#
# Needs MinGW-w64 and Wine (.ci/install-packages.sh windows); tests/run_all.sh
# installs them before it runs this step.
set -euo pipefail
cd "$(dirname "$0")/.."

build_and_test() {
    local linux_build=${1:-}
    if [[ -z $linux_build ]]; then
        linux_build=build-wine-reference
        cmake -S . -B "$linux_build" -DCMAKE_BUILD_TYPE=Release -DMARVEK_BUILD_TESTS=OFF -DMARVEK_WERROR=ON >/dev/null
        cmake --build "$linux_build" -j "$(nproc)" >/dev/null
    fi
    cmake --preset windows -DMARVEK_WERROR=ON >/dev/null
    cmake --build --preset windows -j "$(nproc)"
    tests/windows/wine_test.sh "$linux_build" build-windows
    tests/windows/dll_test.sh "$linux_build" build-windows
    (cd build-windows && cpack -G ZIP >/dev/null && ls -l ./*.zip)
}

build_and_test "${1:-}"
