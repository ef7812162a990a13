#!/usr/bin/env bash
# Builds the Python module's wheel as the README says, installs it into a
# fresh virtual environment, and converts with it there: in memory and
# through `python -m marvek`.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! /usr/bin/python3 -m pip wheel --no-build-isolation --no-deps --wheel-dir "$work/dist" . \
        </dev/null >"$work/build.log" 2>&1; then
    cat "$work/build.log"
    exit 1
fi
/usr/bin/python3 -m venv "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --no-index --no-deps "$work"/dist/marvek-*.whl </dev/null
cd "$work"
"$work/venv/bin/python" - "$work/venv" <<'PY'
import os, subprocess, sys
import marvek
assert marvek.__file__.startswith(sys.argv[1]), marvek.__file__
data = b"ABCABCABCABC"
assert marvek.compress(data, "2k") == bytes.fromhex("0c0000800741424337fd")
assert marvek.decompress(bytes.fromhex("0c00ffff074142436ffd"), "4k") == data
piped = subprocess.run([sys.executable, "-m", "marvek", "compress", "--profile", "4k"],
                       input=data, capture_output=True, check=True).stdout
assert piped == bytes.fromhex("0c00ffff074142436ffd"), piped.hex()
here = os.path.dirname(marvek.__file__)
assert {"py.typed", "_marvek.pyi"} <= set(os.listdir(here))
PY
echo "the wheel $(basename "$work"/dist/marvek-*.whl) installs and runs in a fresh virtual environment"
