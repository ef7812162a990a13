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
        linux_build=build-tests/gcc
        cmake --preset gcc >/dev/null
        cmake --build --preset gcc -j "$(nproc)" --target marvek2k marvek4k >/dev/null
    fi
    cmake --preset windows -DMARVEK_WERROR=ON >/dev/null
    cmake --build --preset windows -j "$(nproc)"
    tests/windows/wine_test.sh "$linux_build" build-windows
    tests/windows/dll_test.sh "$linux_build" build-windows
    (cd build-windows && cpack -G ZIP >/dev/null && ls -l ./*.zip)
    check_zip build-windows/marvek-*-windows-x64.zip
}

# The ZIP holds the two programs, the README and the licence, nothing for
# developers; its programs carry no debug sections, and their zeroed
# working storage takes no room in the file (.bss, not .data).
check_zip() {
    local zip unpacked status=0
    zip=$(realpath "$1")
    unpacked=$(mktemp -d)
    (cd "$unpacked" && cmake -E tar xf "$zip")
    zip_problem "$unpacked" || status=1
    rm -rf "$unpacked"
    return $status
}

zip_problem() {
    local unpacked=$1 listed data
    listed=$(cd "$unpacked" && find . -type f | sed 's|^\./[^/]*/||' | LC_ALL=C sort | tr '\n' ' ')
    if [[ $listed != "LICENSE.txt README.txt marvek2k.exe marvek4k.exe " ]]; then
        echo "the ZIP holds: $listed" >&2
        return 1
    fi
    if x86_64-w64-mingw32-objdump -h "$unpacked"/*/marvek2k.exe "$unpacked"/*/marvek4k.exe | grep -q '\.debug'; then
        echo "the ZIP's programs carry debug sections" >&2
        return 1
    fi
    for data in $(x86_64-w64-mingw32-objdump -h "$unpacked"/*/marvek2k.exe "$unpacked"/*/marvek4k.exe |
                  awk '$2 == ".data" { print $3 }'); do
        if (( 16#$data > 65536 )); then
            echo "a program's .data holds $(( 16#$data )) bytes" >&2
            return 1
        fi
    done
}

build_and_test "${1:-}"
