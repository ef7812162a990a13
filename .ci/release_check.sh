#!/usr/bin/env bash
# The release packages, as a user takes them:
#   1. .ci/release.sh runs in two fresh clones of this checkout's commit, in
#      two folders of different names and depths; the two dist/ folders
#      must agree byte for byte, file for file.
#   2. each package of the first is then used in a scratch folder: the .deb
#      unpacked (dpkg-deb -x) and checked by lintian; the Linux tarball; the
#      wheel in a fresh virtual environment; the npm package installed with
#      npm; the source tarball configured and built; the Windows ZIPs under
#      Wine.  Every program's files must restore to the input, and every
#      compressed file must be the Debian package's programs' bytes.
#
#   .ci/release_check.sh [--dist DIR]
#
# With --dist it builds nothing and checks the packages in DIR (a dist/
# that .ci/release.sh wrote for this commit) as in 2.
#
# It checks the commit: changes that are not committed are in no package.
# Needs what .ci/install-packages.sh installs (every group but bench).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# git refuses a checkout that another user owns (CI as root in a checkout
# made by someone else).  This script runs the checkout's own code anyway,
# so its git commands then trust exactly this checkout, with the user's own
# git settings kept.
if ! git rev-parse HEAD >/dev/null 2>&1 && git -c safe.directory='*' rev-parse HEAD >/dev/null 2>&1; then
    export GIT_CONFIG_GLOBAL=$scratch/gitconfig
    printf '[include]\n\tpath = %s\n[safe]\n' "${HOME:-/root}/.gitconfig" >"$GIT_CONFIG_GLOBAL"
    for folder in "$root" "$(git -c safe.directory='*' rev-parse --absolute-git-dir)" \
                  "$(cd "$(git -c safe.directory='*' rev-parse --git-common-dir)" && pwd)"; do
        printf '\tdirectory = %s\n' "$folder" >>"$GIT_CONFIG_GLOBAL"
    done
    echo "release_check.sh: $root belongs to another user; trusting it for this check"
fi
commit=$(git rev-parse HEAD)
version=$(sed -n 's/^project(marvek VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
architecture=$(dpkg --print-architecture)
jobs=$(nproc 2>/dev/null || echo 2)
[[ -z $(git status --porcelain --untracked-files=no) ]] ||
    echo "release_check.sh: checking the commit $commit; the changes that are not committed are left out"
given_dist=
if [[ ${1:-} == --dist ]]; then
    given_dist=$(realpath "${2:?release_check.sh --dist DIR}")
fi

fail() {
    echo "release check: $*" >&2
    exit 1
}

# The files of the table in docs/platforms.md whose first heading is $1, one
# a line, sorted: a bare name in a cell is in the folder of the name before.
documented() {
    /usr/bin/python3 - "$1" <<'PY' | LC_ALL=C sort
import re, sys
lines = open("docs/platforms.md", encoding="utf-8").read().split("\n")
start = [i for i, line in enumerate(lines) if line.startswith(f"| {sys.argv[1]} |")]
if len(start) != 1:
    sys.exit(f"docs/platforms.md has {len(start)} tables headed {sys.argv[1]!r}")
for line in lines[start[0] + 2:]:
    if not line.startswith("|"):
        break
    folder = ""
    for name in re.findall(r"`([^`]+)`", line.split("|")[1]):
        if "/" in name:
            folder = name.rsplit("/", 1)[0] + "/"
            print(name)
        else:
            print(folder + name)
PY
}

# Every file and link under the folder $1, relative to it, sorted.
files_in() {
    (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort)
}

# The package $1 unpacked in $2 holds the files $3 (a sorted list) and no other.
holds_documented() {
    local difference
    difference=$(diff <(echo "$3") <(files_in "$2")) ||
        fail "$1 does not hold what docs/platforms.md lists (< listed only, > packed only):
$difference"
}

# 1. Two builds, compared.
build_dist() {
    local started=$SECONDS
    git clone -q --no-checkout "$root" "$1"
    git -C "$1" checkout -q "$commit"
    if ! (cd "$1" && bash .ci/release.sh) >"$1.log" 2>&1; then
        cat "$1.log"
        fail "release.sh failed in $1"
    fi
    echo "release.sh in $1: $((SECONDS - started)) s"
}
if [[ -n $given_dist ]]; then
    dist=$given_dist
else
    first=$scratch/a/marvek
    second=$scratch/second-place/deeper/marvek-release
    mkdir -p "$(dirname "$first")" "$(dirname "$second")"
    build_dist "$first"
    build_dist "$second"
    dist=$first/dist
    if ! diff -r "$dist" "$second/dist" >/dev/null; then
        for file in "$dist"/* "$second"/dist/*; do
            name=$(basename "$file")
            cmp -s "$dist/$name" "$second/dist/$name" || echo "differs between the two builds: $name" >&2
        done
        fail "the two builds' dist/ folders differ"
    fi
    echo "the two builds of dist/ are the same, byte for byte"
    # A DIST that holds a file of the user's is refused and left as it was.
    mkdir -p "$scratch/users-folder"
    echo "a file of the user's" >"$scratch/users-folder/notes.txt"
    if (cd "$first" && bash .ci/release.sh "$scratch/users-folder") >/dev/null 2>&1 ||
       [[ $(ls "$scratch/users-folder") != notes.txt || $(cat "$scratch/users-folder/notes.txt") != "a file of the user's" ]]; then
        fail "release.sh does not refuse a DIST that holds other files than a release's"
    fi
fi
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match"
expected="SHA256SUMS marvek-$version-cp*.whl marvek-$version-linux-x86_64.tar.gz marvek-$version-windows-x64-dev.zip"
expected+=" marvek-$version-windows-x64.zip marvek-$version.tar.gz marvek-$version.tgz marvek_${version}_$architecture.deb"
# shellcheck disable=SC2053  # the wheel's name is a pattern
[[ $(cd "$dist" && echo *) == $expected ]] || fail "dist/ holds $(cd "$dist" && echo *)"
[[ $(cd "$dist" && grep -c . SHA256SUMS) == 7 ]] || fail "SHA256SUMS does not list every package"
echo "dist/ holds every package, and SHA256SUMS lists them: $(cd "$dist" && echo *)"

# Every time in every archive is the commit's, so that a time of the build
# that two builds close together share (a date) cannot hide in one either.
/usr/bin/python3 - "$(git show -s --format=%ct "$commit")" "$dist" <<'PY' || fail "a package holds a time that is not the commit's"
import io, os, sys, tarfile, time, zipfile
epoch, folder = int(sys.argv[1]), sys.argv[2]
when = time.gmtime(epoch)
stamp = when[:5] + (when[5] // 2 * 2,)  # a ZIP entry's time counts in 2 s
wrong = []

def check_tar(name, data):
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        wrong.extend(f"{name}: {m.name} at {m.mtime}" for m in archive.getmembers() if m.mtime != epoch)

def check_deb(name, data):
    at = 8  # after "!<arch>\n": members of a 60-byte header each, padded to even sizes
    while at < len(data):
        member, mtime, size = data[at:at + 16].decode().strip(), int(data[at + 16:at + 28]), int(data[at + 48:at + 58])
        if mtime != epoch:
            wrong.append(f"{name}: {member} at {mtime}")
        if member.startswith(("control.tar", "data.tar")):
            check_tar(f"{name} {member}", data[at + 60:at + 60 + size])
        at += 60 + size + (size & 1)

for name in sorted(os.listdir(folder)):
    path = os.path.join(folder, name)
    if name.endswith((".tar.gz", ".tgz")):
        check_tar(name, open(path, "rb").read())
    elif name.endswith((".zip", ".whl")):
        with zipfile.ZipFile(path) as archive:
            wrong.extend(f"{name}: {i.filename} at {i.date_time}" for i in archive.infolist() if i.date_time != stamp)
    elif name.endswith(".deb"):
        check_deb(name, open(path, "rb").read())
if wrong:
    sys.exit("\n".join(wrong[:20]))
PY
echo "every time in every package is the commit's"

# The inputs of every round trip: the sample, text across a block edge,
# and an empty file.
inputs=$scratch/inputs
mkdir -p "$inputs"
cp samples/sample.bin "$inputs/sample.bin"
cat README.md docs/*.md >"$scratch/text"
head -c 150000 "$scratch/text" >"$inputs/text.bin"
: >"$inputs/empty.bin"

# Each program of the Debian package compresses each input; these files
# are what every other package must write.
unpack_deb() {
    dpkg-deb -x "$dist/marvek_${version}_$architecture.deb" "$scratch/deb"
    local depends
    depends=$(dpkg-deb -f "$dist/marvek_${version}_$architecture.deb" Depends)
    [[ $depends == *libc6* ]] || fail "the .deb's Depends holds no libc6: $depends"
    if ! readelf -d "$scratch/deb/usr/bin/marvek2k" | grep -q NEEDED; then
        [[ $(dpkg-deb -f "$dist/marvek_${version}_$architecture.deb" Built-Using) == "glibc (= "* ]] ||
            fail "the .deb's programs hold the static C library, and its Built-Using does not say so"
    fi
    local report status=0
    report=$(lintian --fail-on error "$dist/marvek_${version}_$architecture.deb" 2>&1) || status=$?
    grep -v "running with root" <<<"$report" || true
    ((status == 0)) || fail "lintian reports an error"
}

# round_trip NAME RUN: RUN PROFILE e|d IN OUT converts one file, named
# relative to the folder it runs in; each input compressed must be the
# reference bytes, and restored must be the input.
round_trip() {
    local name=$1 run=$2 profile input out=$scratch/round/$1
    mkdir -p "$out"
    cp "$inputs"/*.bin "$out/"
    for profile in 2k 4k; do
        for input in "$inputs"/*.bin; do
            input=$(basename "$input" .bin)
            (cd "$out" && $run "$profile" e "$input.bin" "$input-$profile.lz" >/dev/null) ||
                fail "$name: marvek$profile e $input.bin fails"
            (cd "$out" && $run "$profile" d "$input-$profile.lz" "$input-$profile.out" >/dev/null) ||
                fail "$name: marvek$profile d $input-$profile.lz fails"
            cmp -s "$out/$input-$profile.out" "$inputs/$input.bin" ||
                fail "$name: marvek$profile does not restore $input.bin"
            if [[ $name == deb ]]; then
                mkdir -p "$scratch/reference"
                cp "$out/$input-$profile.lz" "$scratch/reference/"
            else
                cmp -s "$out/$input-$profile.lz" "$scratch/reference/$input-$profile.lz" ||
                    fail "$name: marvek$profile e $input.bin writes other bytes than the .deb's program"
            fi
        done
    done
    echo "$name: both profiles compress and restore every input, with the .deb's programs' bytes"
}

run_deb() { "$scratch/deb/usr/bin/marvek$1" "$2" "$3" "$4" </dev/null; }
unpack_deb
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
installed=$(documented "Installed file")
holds_documented "the .deb" "$scratch/deb" "$( {
    echo "$installed" | sed -e "s|^lib/|lib/$multiarch/|" -e 's|^share/man/\(.*\)\.1$|share/man/\1.1.gz|' -e 's|^|usr/|'
    documented "File of the Debian package"
} | LC_ALL=C sort)"
round_trip deb run_deb
# The format's own bytes, so that the reference is not merely consistent.
printf 'ABCABCABCABC' >"$scratch/abc.bin"
(cd "$scratch" && run_deb 2k e abc.bin abc.lz >/dev/null)
[[ $(od -An -tx1 "$scratch/abc.lz" | tr -d ' \n') == 0c0000800741424337fd ]] || fail "the .deb's marvek2k writes wrong bytes"

# The Linux tarball: its programs, and a C client built against its
# pkg-config file that runs on the library inside.
tarball=marvek-$version-linux-x86_64
mkdir -p "$scratch/tar"
tar -xzf "$dist/$tarball.tar.gz" -C "$scratch/tar"
[[ $(ls "$scratch/tar") == "$tarball" ]] || fail "the tarball's top folder is not $tarball"
holds_documented "the Linux tarball" "$scratch/tar/$tarball" "$( {
    echo "$installed" | sed "s|^lib/|lib/$multiarch/|"
    printf '%s\n' README.md LICENSE CHANGELOG.md
} | LC_ALL=C sort)"
run_tarball() { "$scratch/tar/$tarball/bin/marvek$1" "$2" "$3" "$4" </dev/null; }
round_trip tarball run_tarball
pc_dir=$(dirname "$(find "$scratch/tar/$tarball" -name marvek.pc)")
flags=$(PKG_CONFIG_LIBDIR=$pc_dir PKG_CONFIG_PATH='' pkg-config --cflags --libs marvek)
# shellcheck disable=SC2086  # the flags are words
cc -std=c99 -Wall -Wextra -Werror tests/clients/client.c $flags -o "$scratch/client"
/usr/bin/python3 tests/clients/make_cases.py "$scratch/tar/$tarball/bin" "$scratch/cases"
library_dir=$(PKG_CONFIG_LIBDIR=$pc_dir PKG_CONFIG_PATH='' pkg-config --variable=libdir marvek)
LD_LIBRARY_PATH=$library_dir "$scratch/client" "$scratch/cases" >/dev/null || fail "the C client fails on the tarball's library"
echo "tarball: a C client built with its pkg-config file runs on its library"

# The wheel in a fresh virtual environment, without Debian's packages.
/usr/bin/python3 -m venv "$scratch/venv"
"$scratch/venv/bin/pip" install --quiet --no-index --no-deps "$dist"/marvek-"$version"-*.whl </dev/null
run_wheel() {
    local command=compress
    [[ $2 == e ]] || command=decompress
    "$scratch/venv/bin/python" -m marvek "$command" --profile "$1" "$3" "$4"
}
round_trip wheel run_wheel
(cd "$scratch" && "$scratch/venv/bin/python" - "$version" "$scratch/venv" <<'PY') || fail "the wheel's module"
import sys
from importlib import metadata
import marvek
assert marvek.__file__.startswith(sys.argv[2]), marvek.__file__
assert marvek.__version__ == sys.argv[1], marvek.__version__
data = b"ABCABCABCABC" * 100
assert marvek.decompress(marvek.compress(data, "4k"), "4k") == data
about = metadata.metadata("marvek")
assert about["Version"] == sys.argv[1] and about["License"] == "MIT", (about["Version"], about["License"])
assert "## Getting it" in about.get_payload() or "### Getting it" in about.get_payload()
assert any(str(name).endswith("LICENSE") for name in metadata.files("marvek"))
PY
echo "wheel: installs into a fresh virtual environment; __version__ $version, licence and description in its metadata"

# The npm package, installed from its file into a project of the user's.
mkdir -p "$scratch/npm-user"
(cd "$scratch/npm-user" && echo '{"name": "user-project", "private": true}' >package.json &&
     npm install --offline --no-audit --no-fund --loglevel=error "$dist/marvek-$version.tgz" >/dev/null) ||
    fail "npm install ./marvek-$version.tgz fails"
for file in package.json marvek.mjs marvek.d.ts README.md LICENSE; do
    [[ -f $scratch/npm-user/node_modules/marvek/$file ]] || fail "the npm package holds no $file"
done
cat >"$scratch/npm-user/convert.mjs" <<'JS'
// node convert.mjs PROFILE e|d IN OUT, with the installed package
import fs from "node:fs";
import { compress, decompress } from "marvek";
const [profile, direction, input, output] = process.argv.slice(2);
const data = fs.readFileSync(input);
fs.writeFileSync(output, direction === "e" ? compress(data, profile) : decompress(data, profile));
JS
run_npm() { node "$scratch/npm-user/convert.mjs" "$@"; }
round_trip npm run_npm
(cd "$scratch/npm-user" && node --input-type=module -e '
import { createRequire } from "node:module";
import { compress, version } from "marvek";
const about = createRequire(`${process.cwd()}/`)("marvek/package.json");
if (version !== process.argv[1] || about.version !== version) throw new Error(`version ${version}, package ${about.version}`);
if (about.license !== "MIT" || about.types !== "./marvek.d.ts") throw new Error("package.json: licence or types");
if (typeof compress !== "function") throw new Error("no compress");
' "$version") || fail "the npm package's version or metadata"
echo "npm: installs from its file; import {compress, version} from \"marvek\" works, version $version"

# The source tarball: exactly the commit's files, and they build, in the
# folder build/ inside as the README's first command does; the source
# package that build makes (package_source) leaves that folder out.
mkdir -p "$scratch/source"
tar -xzf "$dist/marvek-$version.tar.gz" -C "$scratch/source"
unpacked=$scratch/source/marvek-$version
diff <(files_in "$unpacked") <(git ls-tree -r --name-only "$commit" | LC_ALL=C sort) >/dev/null ||
    fail "the source tarball does not hold exactly the commit's files"
cmake -S "$unpacked" -B "$unpacked/build" -DCMAKE_BUILD_TYPE=Release -DMARVEK_BUILD_TESTS=OFF >/dev/null
cmake --build "$unpacked/build" -j "$jobs" >/dev/null
cmake --build "$unpacked/build" --target demo >/dev/null || fail "the source tarball's demo"
cmake --build "$unpacked/build" --target package_source >/dev/null
difference=$(diff <(tar -tzf "$unpacked/build/marvek-$version.tar.gz" | grep -v '/$' | LC_ALL=C sort) \
                  <(tar -tzf "$dist/marvek-$version.tar.gz" | grep -v '/$' | LC_ALL=C sort)) ||
    fail "package_source in an unpacked source tree packs other files than the source tarball (< its only, > the tarball's only):
$(head -20 <<<"$difference")"
echo "source: the tarball holds the commit's files, configures, builds and runs its demo; package_source packs the same files"

# The Windows ZIPs under Wine: the programs, and a C client against the
# developer kit.
mkdir -p "$scratch/windows"
for kit in windows-x64 windows-x64-dev; do
    (cd "$scratch/windows" && cmake -E tar xf "$dist/marvek-$version-$kit.zip")
done
user=$scratch/windows/marvek-$version-windows-x64
developer=$scratch/windows/marvek-$version-windows-x64-dev
holds_documented "the Windows ZIP" "$user" "$(documented "File in \`marvek-$version-windows-x64.zip\`")"
holds_documented "the Windows developer kit" "$developer" \
    "$(documented "File in \`marvek-$version-windows-x64-dev.zip\`")"
(
    # shellcheck source=tests/windows/wine_session.sh
    source tests/windows/wine_session.sh
    "$wine" wineboot --init </dev/null >/dev/null 2>&1
    run_windows() { "$wine" "$user/marvek$1.exe" "$2" "$3" "$4" </dev/null; }
    round_trip windows run_windows
    # The developer kit as a CMake package, from where it is unpacked (the
    # tool chain file looks for packages in MinGW's own folders alone, so
    # the package's folder is named).
    client=$scratch/windows/cmake-client
    cmake -S "$root/tests/clients" -B "$client" --toolchain "$root/cmake/mingw-w64-x86_64.cmake" \
          -Dmarvek_DIR="$developer/lib/cmake/marvek" >"$scratch/cmake-client.log" 2>&1 || fail "find_package(marvek) in the developer kit"
    cmake --build "$client" >/dev/null || fail "the C client against the developer kit's CMake package"
    cp "$developer/bin/marvek.dll" "$client/"
    cp -r "$scratch/cases" "$client/cases"
    (cd "$client" && "$wine" client.exe cases </dev/null >/dev/null) ||
        fail "the C client built with the developer kit's CMake package fails under Wine"
)
tests/windows/dll_test.sh "$scratch/tar/$tarball/bin" "$developer" >/dev/null ||
    fail "the C client built with the developer kit's pkg-config file fails under Wine"
echo "windows: the programs run under Wine with the same bytes; a C client built against the developer kit (its CMake package and its pkg-config file) runs on its marvek.dll"
echo "=== every release package checked"
