#!/usr/bin/env bash
# marvek.dll from a C program under Wine: installs the Windows build, builds
# tests/clients/client.c against the installed package with MinGW-w64 (as
# C99 with -Wall -Wextra -Werror, the flags from its pkg-config file) and
# runs it beside marvek.dll on the cases the Linux programs make.  Given an
# installed package instead of a build (an unpacked developer ZIP: a folder
# with lib/pkgconfig/marvek.pc), it builds against that one.
#
#   tests/windows/dll_test.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR|WINDOWS_PACKAGE_DIR
#
# MARVEK_WINE names the Wine program (found when unset).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
linux_dir=$(cd "${1:?Linux build directory}" && pwd)
windows_dir=$(cd "${2:?Windows build directory}" && pwd)

# shellcheck source=tests/windows/wine_session.sh
source "$root/tests/windows/wine_session.sh"

if [[ -f $windows_dir/lib/pkgconfig/marvek.pc ]]; then
    prefix=$windows_dir
else
    prefix=$work/prefix
    cmake --install "$windows_dir" --prefix "$prefix" >/dev/null
fi
/usr/bin/python3 "$root/tests/clients/make_cases.py" "$linux_dir" "$work/run/cases"
flags=$(PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH= pkg-config --cflags --libs marvek)
# shellcheck disable=SC2086  # the flags are words
x86_64-w64-mingw32-gcc -std=c99 -Wall -Wextra -Werror "$root/tests/clients/client.c" $flags -o "$work/run/client.exe"
cp "$prefix/bin/marvek.dll" "$work/run/"
"$wine" wineboot --init </dev/null >/dev/null 2>&1
cd "$work/run"
"$wine" client.exe cases </dev/null
