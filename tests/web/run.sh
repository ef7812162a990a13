#!/usr/bin/env bash
# The web tests: builds the page, the module and the native programs in the
# build tree BUILD (configured already), then runs the module's tests and
# the page's test in headless Chromium under Node's test runner.
#   bash tests/web/run.sh BUILD
# MARVEK_CHROMIUM names the browser when it is not `chromium` on PATH;
# MARVEK_SCREENSHOT_DIR keeps the page's screenshots there.
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
cmake --build "$build" --target web marvek2k marvek4k -j "$jobs"
export MARVEK_WEB_DIR="$build/web" MARVEK_2K="$build/marvek2k" MARVEK_4K="$build/marvek4k"
node --test "$here/module.test.mjs" "$here/scan.test.mjs" "$here/smallest.test.mjs" "$here/worker.test.mjs" "$here/page.test.mjs"
