#!/usr/bin/env bash
# The Windows programs and the release files, checked on a Debian machine.
#
#   .ci/windows.sh install            installs what the steps below need
#   .ci/windows.sh test [LINUX_BUILD] builds the `windows` preset, runs the
#                                     Wine tests against the Linux programs in
#                                     LINUX_BUILD (built here when not given)
#                                     and makes the Windows ZIP
#   .ci/windows.sh                    both
#
# Runs as root without standard input; apt-get reaches the Debian mirror only
# when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

install_missing() {
    bash .ci/install-packages.sh windows
}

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
    (cd build-windows && cpack -G ZIP >/dev/null && ls -l ./*.zip)
}

case ${1:-all} in
    install) install_missing ;;
    test) build_and_test "${2:-}" ;;
    all) install_missing && build_and_test ;;
    *) echo "usage: $0 [install | test [LINUX_BUILD_DIR]]" >&2; exit 2 ;;
esac
