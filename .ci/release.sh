#!/usr/bin/env bash
# Writes the release packages of the commit checked out here into dist/
# (or DIST), from nothing but the commit's files:
#
#   marvek_V_ARCH.deb                the Debian package (programs, manual pages,
#                                    desktop entries, library, headers, pkg-config
#                                    and CMake files)
#   marvek-V-linux-x86_64.tar.gz     the same tree under one folder, with README,
#                                    LICENSE and CHANGELOG
#   marvek-V.tar.gz                  the source: the commit's tracked files
#   marvek-V-windows-x64.zip         the two Windows programs, README.txt, LICENSE.txt
#   marvek-V-windows-x64-dev.zip     marvek.dll, its import library, the headers,
#                                    the pkg-config and CMake files
#   marvek-V-cpXY-cpXY-linux_x86_64.whl   the Python module
#   marvek-V.tgz                     the npm package of the JavaScript module
#   SHA256SUMS                       the checksums of all of them
#
#   .ci/release.sh [DIST]
#
# Two runs on one commit give the same bytes, in any folder: every time in
# the packages is the commit's (SOURCE_DATE_EPOCH), archive entries are
# sorted and owned by root, the builds carry no path of the machine
# (-ffile-prefix-map) and the Windows files no link time.  It builds in
# build-release/, from the source tarball's files alone, and needs what
# `.ci/install-packages.sh` installs (the compilers, MinGW-w64, Emscripten
# and npm, pybind11, dpkg-dev); the web build installs its pinned packages
# with `npm ci`.  A DIST that holds other files than a release's is refused.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dist=$(realpath -m "${1:-dist}")
work=$root/build-release
jobs=$(nproc 2>/dev/null || echo 2)

if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
    echo "release.sh: the checkout has changes that are not committed; a release is made of a commit" >&2
    exit 1
fi
missing=()
for tool in cmake g++ em++ node npm x86_64-w64-mingw32-g++ dpkg-deb dpkg-shlibdeps gzip tar; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
/usr/bin/python3 -c "import pybind11, setuptools, wheel" 2>/dev/null || missing+=("pybind11, setuptools and wheel for /usr/bin/python3")
if ((${#missing[@]})); then
    echo "release.sh: missing ${missing[*]} (.ci/install-packages.sh installs them)" >&2
    exit 1
fi

export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export TZ=UTC LC_ALL=C.UTF-8
umask 022
version=$(sed -n 's/^project(marvek VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
architecture=$(dpkg --print-architecture)
# DIST may be given: only what an earlier run wrote there is replaced, and a
# folder that holds anything else is refused rather than emptied.
if [[ -e $dist ]]; then
    [[ -d $dist ]] || { echo "release.sh: $dist is not a folder" >&2; exit 1; }
    for file in "$dist"/* "$dist"/.[!.]*; do
        [[ -e $file || -L $file ]] || continue
        name=$(basename "$file")
        if [[ -L $file || ! -f $file || ! ( $name == SHA256SUMS || $name == marvek[-_]* ) ]]; then
            echo "release.sh: $dist holds $name, which no release wrote; give an empty or a new folder" >&2
            exit 1
        fi
    done
    find "$dist" -mindepth 1 -maxdepth 1 -type f -delete
fi
rm -rf "$work"
mkdir -p "$work" "$dist"

# The source tarball first: everything else is built from its files alone,
# so that no file of the checkout that is not the commit's (an earlier
# build, a file left lying about) can reach a package, and so that the
# source is known to build.
echo "=== $(basename "$dist")/marvek-$version.tar.gz"
git archive --format=tar --prefix="marvek-$version/" HEAD | gzip -9n >"$dist/marvek-$version.tar.gz"
tar -xzf "$dist/marvek-$version.tar.gz" -C "$work"
source=$work/marvek-$version
cd "$source"

# Every file and folder under $1 gets the commit's time.
set_times() {
    find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# tar.gz of the folder $2 in $1, the same bytes for the same files.
pack_tar() {
    set_times "$1/$2"
    tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
        --mode=u+rw,go-w,go+rX --format=gnu -C "$1" -cf - "$2" | gzip -9n >"$3"
}

# ZIP of the folder $2 in $1, entries sorted, each with the commit's time.
pack_zip() {
    /usr/bin/python3 - "$@" <<'PY'
import os, sys, time, zipfile
base, top, out = sys.argv[1:4]
stamp = time.gmtime(max(int(os.environ["SOURCE_DATE_EPOCH"]), 315532800))[:6]
entries = []
for folder, folders, files in os.walk(os.path.join(base, top)):
    relative = os.path.relpath(folder, base)
    entries.append((relative + "/", None))
    entries += [(os.path.join(relative, name), os.path.join(folder, name)) for name in files]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
    for name, path in sorted(entries):
        info = zipfile.ZipInfo(name, stamp)
        info.create_system = 3
        if path is None:
            info.external_attr = (0o40755 << 16) | 0x10
            archive.writestr(info, b"")
        else:
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                archive.writestr(info, f.read())
PY
}

echo "=== Linux build"
# Installed under /usr, as the Debian package is (libraries in the
# architecture's folder); the tarball holds the same tree.
cmake -S . -B "$work/linux" -DCMAKE_BUILD_TYPE=Release -DMARVEK_BUILD_TESTS=OFF \
      -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$work/linux" -j "$jobs" --target marvek2k marvek4k marvek_library marvek_shared web

echo "=== $(basename "$dist")/marvek_${version}_$architecture.deb"
deb=$work/deb
DESTDIR=$deb cmake --install "$work/linux" --strip >/dev/null
gzip -9n "$deb"/usr/share/man/man1/*.1
doc=$deb/usr/share/doc/marvek
mkdir -p "$doc" "$deb/DEBIAN"
maintainer=$(sed -n 's/^Maintainer: //p' "$work/linux/debian/control.in")
{
    echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    echo "Upstream-Name: marvek"
    echo
    echo "Files: *"
    sed -n 's/^Copyright /Copyright: /p' LICENSE
    echo "License: MIT"
    sed -e '1,/^Copyright/d' -e 's/^$/./' -e 's/^/ /' LICENSE | sed '1{/^ \.$/d}'
} >"$doc/copyright"
{
    echo "marvek ($version) unstable; urgency=medium"
    echo
    echo "  * Release $version: see CHANGELOG.md in the source."
    echo
    echo " -- $maintainer  $(date -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$doc/changelog.gz"
# One package holds the programs, the library and what builds against it
# (the headers, the static library, the link libmarvek.so), as the table of
# docs/platforms.md says, rather than a libmarvek1 and a -dev package.
library=$(cd "$deb" && find usr -name 'libmarvek.so.*.*' -type f)
mkdir -p "$deb/usr/share/lintian/overrides"
cat >"$deb/usr/share/lintian/overrides/marvek" <<EOF
# One package for the programs and the library, on purpose.
marvek: package-name-doesnt-match-sonames libmarvek${version%%.*}
marvek: link-to-shared-library-in-wrong-package $library [$(dirname "$library")/libmarvek.so]
# The programs are static position-independent executables, which need no
# shared library: no shared libraries themselves.
marvek: shared-library-lacks-prerequisites [usr/bin/marvek*]
EOF
# The shared library is no program; the rest as installed.
find "$deb" -type d -exec chmod 0755 {} +
find "$deb" -name 'libmarvek.so.*' -type f -exec chmod 0644 {} +
# dpkg-shlibdeps reads a source package's control file from debian/.
mkdir -p "$work/shlibdeps/debian"
printf 'Source: marvek\n\nPackage: marvek\nArchitecture: any\n' >"$work/shlibdeps/debian/control"
depends=$(cd "$work/shlibdeps" && dpkg-shlibdeps -O "-l$deb/$(dirname "$library")" \
              "$deb/usr/bin/marvek2k" "$deb/usr/bin/marvek4k" "$deb/$library" | sed -n 's/^shlibs:Depends=//p')
installed_size=$(du -sk --apparent-size "$deb/usr" | cut -f1)
sed -e "s/\${architecture}/$architecture/" -e "s/\${installed_size}/$installed_size/" \
    -e "s/\${shlibs:Depends}/$depends/" "$work/linux/debian/control.in" >"$deb/DEBIAN/control"
# Programs linked with the static C library carry part of another package's
# binaries: Built-Using names its source, as Debian asks.
if ! readelf -d "$deb/usr/bin/marvek2k" | grep -q NEEDED; then
    built_using=$(dpkg-query -W -f='${source:Package} (= ${source:Version})' libc6-dev)
    sed -i "/^Depends: /a Built-Using: $built_using" "$deb/DEBIAN/control"
fi
echo "libmarvek ${version%%.*} marvek (>= $version)" >"$deb/DEBIAN/shlibs"
echo "activate-noawait ldconfig" >"$deb/DEBIAN/triggers"
(cd "$deb" && find usr -type f | sort | xargs md5sum) >"$deb/DEBIAN/md5sums"
chmod 0644 "$deb"/DEBIAN/*
set_times "$deb"
dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$deb" "$dist/marvek_${version}_$architecture.deb" >/dev/null

echo "=== $(basename "$dist")/marvek-$version-linux-x86_64.tar.gz"
tree=marvek-$version-linux-x86_64
cmake --install "$work/linux" --strip --prefix "$work/tar/$tree" >/dev/null
cp README.md LICENSE CHANGELOG.md "$work/tar/$tree/"
pack_tar "$work/tar" "$tree" "$dist/$tree.tar.gz"

echo "=== $(basename "$dist")/marvek-$version.tgz (npm)"
package=$work/npm/package
mkdir -p "$package"
cp "$work/linux/web/marvek.mjs" web/package/marvek.d.ts LICENSE "$package/"
sed "s/@VERSION@/$version/g" web/package/package.json.in >"$package/package.json"
sed "s/@VERSION@/$version/g" web/package/README.md >"$package/README.md"
pack_tar "$work/npm" package "$dist/marvek-$version.tgz"

echo "=== Windows build"
cmake -S . -B "$work/windows" --toolchain cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
      -DMARVEK_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/windows" -j "$jobs"
for kit in "windows-x64:programs" "windows-x64-dev:Unspecified"; do
    tree=marvek-$version-${kit%%:*}
    echo "=== $(basename "$dist")/$tree.zip"
    cmake --install "$work/windows" --strip --component "${kit#*:}" --prefix "$work/zip/$tree" >/dev/null
    [[ -f $work/zip/$tree/LICENSE.txt ]] || cp "$work/windows/LICENSE.txt" "$work/zip/$tree/"
    pack_zip "$work/zip" "$tree" "$dist/$tree.zip"
done

echo "=== $(basename "$dist")/ the wheel"
/usr/bin/python3 -m pip wheel --no-build-isolation --no-deps --wheel-dir "$dist" . </dev/null >"$work/wheel.log" 2>&1 ||
    { cat "$work/wheel.log"; exit 1; }

(cd "$dist" && sha256sum -- * >"$work/SHA256SUMS" && mv "$work/SHA256SUMS" SHA256SUMS)
echo "=== $dist:"
(cd "$dist" && ls -l)
