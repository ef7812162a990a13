#!/bin/sh
# Compiles the C# client with Mono's compiler and runs it on libmarvek.so.
#
#   check_csharp.sh MCS MONO LIBRARY_DIR CASES_DIR WORK_DIR
set -eu
mcs=$1 mono=$2 library_dir=$3 cases=$4 work=$5
mkdir -p "$work"
"$mcs" -warnaserror -nologo -out:"$work/client.exe" "$(dirname "$0")/Client.cs"
LD_LIBRARY_PATH=$library_dir exec "$mono" "$work/client.exe" "$cases"
