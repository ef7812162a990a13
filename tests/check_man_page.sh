#!/bin/sh
# check_man_page.sh MAN PAGE NAME: formats the manual page PAGE with every
# groff warning turned on and fails on any warning, or when the formatted page
# lacks its NAME line.
set -u
man=$1
page=$2
name=$3
warnings=$(MANWIDTH=80 MAN_DISABLE_SECCOMP=1 LC_ALL=C.UTF-8 "$man" --warnings=w -E UTF-8 -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
    printf '%s\n' "$warnings"
    exit 1
fi
MANWIDTH=80 MAN_DISABLE_SECCOMP=1 LC_ALL=C.UTF-8 "$man" -E UTF-8 -l "$page" 2>/dev/null | grep -q "^ *$name  *- " || {
    echo "$page: no NAME line for $name"
    exit 1
}
