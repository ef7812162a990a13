#!/usr/bin/env bash
# Installs with apt-get the Debian packages that the builds and the tests
# need and that this machine lacks; does nothing when all are there.
#
#   .ci/install-packages.sh [--check] [GROUP...]
#
#   build     CMake, make and g++: the programs and the demo
#   tests     GoogleTest, clang++ and what checks the manual pages and the
#             desktop entries
#   fuzz      clang++ and its libFuzzer runtime (.ci/fuzz.sh)
#   windows   MinGW-w64 and Wine (.ci/windows.sh), and the page and entry
#             checkers
#   clients   pkg-config and Mono (its C# compiler and runtime): the clients
#             of the C interface (tests/clients)
#   python    pybind11, pytest, pip, venv, setuptools and wheel for
#             /usr/bin/python3: the Python module, its tests and its wheel
#   web       Emscripten (its optimizer needs node-acorn), npm and Chromium:
#             the web page and its tests (tests/web)
#   release   git, dpkg-dev and lintian: .ci/release.sh and the checks of its
#             packages (with the groups above: it builds every part)
#   bench     gzip, lz4, liblz4, zstd, /usr/bin/time and manual pages: the
#             tools bench/ compares the programs with, and part of its mix
#
# Without a group it installs all but bench, which is what `bash tests/run_all.sh`
# runs, group by group: a group whose packages cannot be installed (one is
# missing from this system's mirror) is named at the end, and the others are
# installed all the same.  Installing needs root and apt-get; it runs without standard input,
# so CI and a fresh machine can call it unattended.  With --check it installs
# nothing and only tells by its status whether something is missing.
set -euo pipefail

plain=()       # installed without the packages they only recommend
with_extras=() # installed as apt-get would by default

missing() {  # the package's name, then a command that succeeds when it is there
    local package=$1
    shift
    "$@" >/dev/null 2>&1 || plain+=("$package")
}

fuzzer_runtime_present() {
    compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a'
}

add_group() {
    case $1 in
        build)
            missing cmake command -v cmake
            missing make command -v make
            missing g++ command -v g++
            ;;
        tests)
            add_group build
            missing clang command -v clang++
            missing python3 test -x /usr/bin/python3
            missing libgtest-dev test -f /usr/include/gtest/gtest.h
            missing googletest test -d /usr/src/googletest
            missing man-db command -v man
            missing desktop-file-utils command -v desktop-file-validate
            ;;
        fuzz)
            add_group build
            missing clang command -v clang++
            missing libclang-rt-dev fuzzer_runtime_present
            ;;
        windows)
            add_group build
            missing man-db command -v man
            missing desktop-file-utils command -v desktop-file-validate
            # Wine is installed with what it recommends, as it always was here.
            command -v x86_64-w64-mingw32-g++ >/dev/null || with_extras+=(g++-mingw-w64-x86-64)
            command -v wine >/dev/null || with_extras+=(wine)
            [[ -x /usr/lib/wine/wine64 ]] || with_extras+=(wine64)
            ;;
        clients)
            add_group build
            missing pkgconf command -v pkg-config
            missing mono-mcs command -v mcs
            missing mono-runtime command -v mono
            ;;
        python)
            add_group build
            local python=/usr/bin/python3
            missing pybind11-dev test -f /usr/lib/cmake/pybind11/pybind11Config.cmake
            missing python3-pybind11 "$python" -c "import pybind11"
            missing python3-dev test -x /usr/bin/python3-config
            missing python3-pytest "$python" -c "import pytest"
            missing python3-pip "$python" -m pip --version
            missing python3-venv "$python" -c "import ensurepip"
            missing python3-setuptools "$python" -c "import setuptools"
            missing python3-wheel "$python" -c "import wheel"
            ;;
        web)
            missing emscripten command -v em++
            missing node-acorn test -d /usr/share/nodejs/acorn
            missing npm command -v npm
            missing chromium command -v chromium
            ;;
        release)
            add_group build
            missing git command -v git
            missing dpkg-dev command -v dpkg-shlibdeps
            missing lintian command -v lintian
            missing pkgconf command -v pkg-config
            missing python3-venv /usr/bin/python3 -c "import ensurepip"
            ;;
        bench)
            add_group build
            missing gzip command -v gzip
            missing lz4 command -v lz4
            # liblz4's decoder: marvek_bench's anchor for restoring in process.
            missing liblz4-dev test -f /usr/include/lz4.h
            missing zstd command -v zstd
            missing time test -x /usr/bin/time
            # The mix's manual pages.
            missing man-db command -v man
            missing manpages test -d /usr/share/man/man7
            missing manpages-dev test -d /usr/share/man/man3
            ;;
        *)
            echo "usage: $0 [--check] [build | tests | fuzz | windows | clients | python | web | release | bench]..." >&2
            exit 2
            ;;
    esac
}

check_only=false
if [[ ${1:-} == --check ]]; then
    check_only=true
    shift
fi
(($#)) || set -- build tests fuzz windows clients python web release

# What each group lacks, whole: a package that two groups name is asked for
# by both (apt-get passes over it once it is installed), so that a group
# whose install fails takes no package away from a later group.
declare -A group_plain group_extras
seen=" "
missing_any=false
for group in "$@"; do
    plain=()
    with_extras=()
    add_group "$group"
    for package in "${plain[@]}" "${with_extras[@]}"; do
        [[ $seen == *" $package "* ]] || seen+="$package "
    done
    group_plain[$group]="${plain[*]}"
    group_extras[$group]="${with_extras[*]}"
    ((${#plain[@]} + ${#with_extras[@]} == 0)) || missing_any=true
done
$missing_any || exit 0
! $check_only || exit 1

if [[ $(id -u) != 0 ]] || ! command -v apt-get >/dev/null; then
    echo "missing:${seen% } (install them, or run this as root where apt-get is)" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# Another apt-get on the machine holds the lock for a while at most.
apt=(apt-get -q -y -o DPkg::Lock::Timeout=600)
"${apt[@]}" update </dev/null || echo "apt-get update failed; installing from the lists there are" >&2
# Group by group, so that a package this system lacks stops its own group
# alone; the groups that failed are named at the end.
failed=()
for group in "$@"; do
    read -ra plain <<<"${group_plain[$group]}"
    read -ra with_extras <<<"${group_extras[$group]}"
    ((${#plain[@]} + ${#with_extras[@]})) || continue
    packages="${plain[*]}${with_extras[*]:+ ${with_extras[*]}}"
    echo "installing for $group: ${packages# }"
    if ! { ((${#plain[@]} == 0)) || "${apt[@]}" install --no-install-recommends "${plain[@]}" </dev/null; } ||
       ! { ((${#with_extras[@]} == 0)) || "${apt[@]}" install "${with_extras[@]}" </dev/null; }; then
        failed+=("$group (${packages# })")
    fi
done
if ((${#failed[@]})); then
    printf 'could not install the packages of: %s\n' "${failed[@]}" >&2
    exit 1
fi
