# Sourced by the Wine tests: finds the Wine program (MARVEK_WINE, or the
# first of wine, wine64 and /usr/lib/wine/wine64 found) as $wine, and makes
# a folder $work with a Wine prefix of its own in it, removed at the end
# together with the Wine server that runs for it.
wine=${MARVEK_WINE:-}
if [[ -z $wine ]]; then
    for candidate in wine wine64 /usr/lib/wine/wine64; do
        if command -v "$candidate" >/dev/null; then wine=$candidate; break; fi
    done
fi
[[ -n $wine ]] || { echo "no Wine program found" >&2; exit 2; }

work=$(mktemp -d)
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine turns the Unix arguments into UTF-16 by the locale: it must be UTF-8.
export LC_ALL=C.UTF-8
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
