#!/bin/sh
# The shared library's face: its SONAME, and exactly the functions that
# marvek/marvek.h declares exported, nothing else.
#
#   check_exports.sh LIBRARY HEADER
set -eu
library=$1
header=$2
soname=$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libmarvek.so.1 ] || { echo "SONAME is '$soname', not libmarvek.so.1"; exit 1; }
exported=$(nm -D --defined-only "$library" | awk '{ print $3 }' | sort)
declared=$(sed -n 's/^MARVEK_API [^(]*[ *]\(marvek_[a-z_0-9]*\)(.*/\1/p' "$header" | sort)
[ -n "$declared" ] || { echo "no MARVEK_API function found in $header"; exit 1; }
if [ "$exported" != "$declared" ]; then
    echo "exported:" $exported
    echo "declared:" $declared
    exit 1
fi
echo "$soname exports the $(echo "$declared" | wc -l) functions of $(basename "$header")"
