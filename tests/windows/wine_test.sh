#!/usr/bin/env bash
# Runs the Windows programs under Wine and checks that they behave exactly as
# the Linux programs do: the same texts (apart from the console's "\r\n" line
# ends), the same exit statuses and the same files, byte for byte.  Then
# checks what only Windows has: other spellings of one file's name (another
# case, ".\" in front, a drive letter) and names that are not ASCII.
#
#   tests/windows/wine_test.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
#
# LINUX_BUILD_DIR holds marvek2k and marvek4k, WINDOWS_BUILD_DIR marvek2k.exe
# and marvek4k.exe.  MARVEK_WINE names the Wine program (found when unset).
# Standard input of every run is closed, so the waits for Enter end at once.
set -u

linux_dir=$(cd "${1:?Linux build directory}" && pwd)
windows_dir=$(cd "${2:?Windows build directory}" && pwd)

# shellcheck source=tests/windows/wine_session.sh
source "$(dirname "$0")/wine_session.sh"

failures=0
checks=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The first start sets up the Wine prefix; keep its server running for all
# the runs that follow.
"$wine" wineboot --init </dev/null >/dev/null 2>&1
wineserver -p >/dev/null 2>&1

# Input files shared by every case.
fixture=$work/fixture
mkdir -p "$fixture/d.bin"
(
    cd "$fixture" || exit 1
    : >empty.bin
    printf 'A' >one.bin
    printf 'ABCABCABCABC' >abc.bin
    for i in $(seq 1 400); do printf 'line %d of the sample, the quick brown fox\n' $((i % 37)); done >sample.bin
    head -c 9000 /dev/urandom >random.bin
    head -c 5000 /dev/zero | tr '\0' ' ' >spaces.bin
    head -c 3000 /dev/zero | tr '\0' '\377' >ff.bin
    cp sample.bin 'two words.bin'
    cp sample.bin Übung.bin
    cp abc.bin データ.bin
    cp one.bin 'smile 😀.bin'
    cp abc.bin d.bin/x.bin
    cp abc.bin x.bin.lz
    cp abc.bin x.lz.bin
    cp abc.bin a.lzx
    cp abc.bin DATA.BIN
    cp abc.bin .bin
    cp random.bin linked.bin
    ln linked.bin linked.lz
    cp abc.bin symbolic.bin
    ln -s symbolic.bin symbolic.lz
    printf 'notes\n' >a.txt
    printf 'second\n' >b.txt
    printf 'THIRD precious\n' >c.txt
    printf '\005\000\000\000ABCDEFGH' >flag_clear.lz
    printf '\050\000\000\200\001A' >ends_early.lz
    # An output with another hard link, which keeps the old bytes.
    cp abc.bin hard.bin
    printf 'old bytes' >hard.lz
    mkdir snap
    ln hard.lz snap/hard.lz
    mkdir folder.lz
    cp abc.bin folder.bin
    cp abc.bin nul.bin
    cp abc.bin aux.lz
) || exit 2

program() {  # program KIND PROFILE: the path of one program
    if [[ $1 == linux ]]; then echo "$linux_dir/marvek$2"; else echo "$windows_dir/marvek$2.exe"; fi
}

# With file_limit set (in KiB), files written by a run cannot grow past it:
# a write fails as on a full disk.  Wine does not ignore the limit's signal
# for the program, so the shell does it for both.
file_limit=
# With console_into set, standard output is appended to that file of the
# run's folder (as ">>" does) instead of DIR.out, which stays empty; the
# Windows build's line ends in it become "\n" for the comparison.
console_into=
run() {  # run KIND PROFILE DIR ARGS...: runs in DIR, output to DIR.out, status to DIR.status
    local kind=$1 profile=$2 dir=$3
    shift 3
    local exe
    exe=$(program "$kind" "$profile")
    if [[ -n $console_into ]]; then
        if [[ $kind == linux ]]; then
            (cd "$dir" && "$exe" "$@" <&- >>"$console_into" 2>/dev/null)
        else
            (cd "$dir" && "$wine" "$exe" "$@" <&- >>"$console_into" 2>/dev/null)
        fi
        echo $? >"$dir.status"
        [[ $kind == linux ]] || sed -i 's/\r$//' "$dir/$console_into"
        : >"$dir.out"
        return
    fi
    if [[ $kind == linux ]]; then
        (cd "$dir" && limit_files && "$exe" "$@" <&- >"$dir.out" 2>/dev/null)
    else
        (cd "$dir" && limit_files && "$wine" "$exe" "$@" <&- >"$dir.raw" 2>/dev/null)
        echo $? >"$dir.status"
        sed 's/\r$//' "$dir.raw" >"$dir.out"
        return
    fi
    echo $? >"$dir.status"
}

limit_files() {
    [[ -z $file_limit ]] || { ulimit -f "$file_limit" && trap '' XFSZ; }
}

# Runs one command line with both builds on copies of the fixture and
# compares texts, statuses and the resulting folders.
same_as_linux() {  # same_as_linux PROFILE ARGS...
    local profile=$1
    shift
    checks=$((checks + 1))
    local case_dir=$work/case$checks
    mkdir -p "$case_dir"
    cp -a "$fixture" "$case_dir/linux"
    cp -a "$fixture" "$case_dir/windows"
    run linux "$profile" "$case_dir/linux" "$@"
    run windows "$profile" "$case_dir/windows" "$@"
    local what="marvek$profile $*"
    cmp -s "$case_dir/linux.out" "$case_dir/windows.out" ||
        fail "$what: texts differ: $(diff <(od -c "$case_dir/linux.out") <(od -c "$case_dir/windows.out") | head -6)"
    cmp -s "$case_dir/linux.status" "$case_dir/windows.status" ||
        fail "$what: status $(cat "$case_dir/linux.status") on Linux, $(cat "$case_dir/windows.status") under Wine"
    diff -r "$case_dir/linux" "$case_dir/windows" >/dev/null ||
        fail "$what: files differ: $(diff -rq "$case_dir/linux" "$case_dir/windows" | head -3)"
}

# Sets up a folder for a case that runs under Wine only: $case_dir holds a
# copy of the fixture; run's texts and status go beside it.
new_case() {
    checks=$((checks + 1))
    case_dir=$work/case$checks
    cp -a "$fixture" "$case_dir"
}

windows_path() {  # the name Wine gives a Unix path: drive Z: and backslashes
    printf 'Z:%s' "$1" | tr / '\\'
}

expect_text() {  # expect_text WHAT EXPECTED (printf format of the whole output)
    local expected
    expected=$(printf "$2"; echo x)
    local actual
    actual=$(cat "$case_dir.out"; echo x)
    [[ $actual == "$expected" ]] || fail "$1: got $(printf '%q' "${actual%x}"), want $(printf '%q' "${expected%x}")"
}

expect_status() {  # expect_status WHAT STATUS
    [[ $(cat "$case_dir.status") == "$2" ]] || fail "$1: status $(cat "$case_dir.status"), want $2"
}

# Runs a program with a standard input that stays open and silent, then
# sends a line feed, and checks whether it waited for it: one that must wait
# has to be still running after two seconds, one that must not has to end
# within a minute, however slowly Wine starts it.
with_open_input() {  # with_open_input PROFILE STATUS WAITS(yes|no) ARGS...
    local profile=$1 status=$2 waits=$3
    shift 3
    new_case
    mkfifo "$case_dir/enter"
    (cd "$case_dir" && "$wine" "$(program windows "$profile")" "$@" <enter >/dev/null 2>&1; echo $? >../done$checks) &
    local waiter=$! enter
    exec {enter}>"$case_dir/enter"
    local what="marvek$profile $*"
    if [[ $waits == yes ]]; then
        sleep 2
        if [[ -e $work/done$checks ]]; then fail "$what: ended without waiting for Enter"; fi
    else
        # Starting a program under Wine can take seconds on a busy machine:
        # give it up to 60 before calling it stuck in a wait.
        local tenths=0
        while [[ ! -e $work/done$checks && $tenths -lt 600 ]]; do
            sleep 0.1
            tenths=$((tenths + 1))
        done
        if [[ ! -e $work/done$checks ]]; then fail "$what: waited although it succeeded"; fi
    fi
    # A program that has ended reads nothing: the write may meet a closed pipe.
    (echo >&$enter) 2>/dev/null
    exec {enter}>&-
    wait $waiter
    [[ $(cat "$work/done$checks") == "$status" ]] || fail "$what: status $(cat "$work/done$checks"), want $status"
}

refusal="\n    arguments should be 'e or d' 'file1' 'file2' without quotes\nfile1 must exist\npress enter\n"
# Input for the stopped conversions: 3 MB that do not compress, and their
# streams.
head -c 3000000 /dev/urandom >"$work/big.bin"
for p in 2k 4k; do "$(program linux $p)" e "$work/big.bin" "$work/big$p.lz" <&- >/dev/null; done

# Runs a conversion under Wine whose input, a pipe, goes silent after 2 MB,
# and stops it as Ctrl+C does (Wine turns SIGINT into the console's Ctrl+C
# event).
stopped_by_ctrl_c() {  # stopped_by_ctrl_c PROFILE e|d EXISTING(yes|no)
    local profile=$1 direction=$2 existing=$3 input=in.bin output=out.lz source=$work/big.bin
    if [[ $direction == d ]]; then input=in.lz output=out.bin source=$work/big$1.lz; fi
    new_case
    local what="marvek$profile $direction $input $output stopped by Ctrl+C, old output: $existing"
    [[ $existing == yes ]] && printf 'the old output\n' >"$case_dir/$output"
    mkfifo "$case_dir/$input"
    local before
    before=$(cd "$case_dir" && ls -A; [[ ! -e $output ]] || md5sum "$output")
    (head -c 2000000 "$source"; touch "$case_dir.fed"; exec sleep 600) >"$case_dir/$input" &
    local feeder=$!
    (cd "$case_dir" && exec "$wine" "$(program windows "$profile")" $direction "$input" "$output" <&- >/dev/null 2>&1) &
    local stopped=$!
    # The program has read most of the 2 MB once they are all in the pipe.
    local tenths=0
    while [[ ! -e $case_dir.fed && $tenths -lt 1200 ]]; do
        sleep 0.1
        tenths=$((tenths + 1))
    done
    [[ -e $case_dir.fed ]] || fail "$what: the input was not read within two minutes"
    kill -INT $stopped
    wait $stopped
    local status=$?
    kill $feeder 2>/dev/null
    wait $feeder 2>/dev/null
    [[ $status == 1 ]] || fail "$what: status $status, want 1"
    local after
    after=$(cd "$case_dir" && ls -A; [[ ! -e $output ]] || md5sum "$output")
    [[ $after == "$before" ]] || fail "$what: the folder held $(printf '%q' "$before"), now $(printf '%q' "$after")"
}

for p in 2k 4k; do
    # Usage texts and refusals.
    same_as_linux $p
    same_as_linux $p x
    same_as_linux $p e abc.bin
    same_as_linux $p e abc.bin out.lz extra
    same_as_linux $p DATA.BIN
    same_as_linux $p x abc.bin out.lz
    same_as_linux $p e missing.bin out.lz
    same_as_linux $p e abc.bin abc.bin
    same_as_linux $p e linked.bin linked.lz
    same_as_linux $p e symbolic.bin symbolic.lz
    same_as_linux $p e abc.bin no/such/dir/out.lz
    same_as_linux $p e d.bin out.lz
    # Explicit conversions, both directions; -e decodes.
    for f in empty one abc sample random spaces ff; do same_as_linux $p e $f.bin out.lz; done
    same_as_linux $p E sample.bin out.lz
    same_as_linux $p d flag_clear.lz out.bin
    same_as_linux $p d ends_early.lz out.bin
    same_as_linux $p -e flag_clear.lz out.bin
    same_as_linux $p d random.bin out.bin
    # The drag-and-drop walk: several files in order, a missing one skipped,
    # names with blanks and non-ASCII letters, marker refusals, links.
    same_as_linux $p sample.bin empty.bin missing.bin one.bin 'two words.bin' Übung.bin データ.bin 'smile 😀.bin' flag_clear.lz ends_early.lz
    same_as_linux $p one.bin x.bin.lz abc.bin
    same_as_linux $p one.bin x.lz.bin
    same_as_linux $p one.bin a.lzx
    same_as_linux $p d.bin/x.bin
    same_as_linux $p d.bin abc.bin
    same_as_linux $p .bin
    same_as_linux $p one.bin abc.bin nomarker sample.bin
    same_as_linux $p linked.bin abc.bin
    same_as_linux $p symbolic.bin
    # Standard output is a file of the conversion: the conversion is refused
    # and the walk goes on; any other file takes the console text.
    console_into=abc.lz same_as_linux $p abc.bin one.bin
    console_into=abc.bin same_as_linux $p abc.bin
    console_into=out.lz same_as_linux $p e abc.bin out.lz
    console_into=abc.bin same_as_linux $p e abc.bin out.lz
    console_into=log.txt same_as_linux $p abc.bin
    # A replaced output with another hard link: that name keeps the old bytes.
    same_as_linux $p hard.bin
    same_as_linux $p e abc.bin hard.lz
    # Files dropped without markers, as full paths: the first is not taken
    # for an option (it would restore the second over the third).
    same_as_linux $p ./e b.txt c.txt
    # An output that cannot grow is removed, a new one or one that existed,
    # and the walk does not take it for an input afterwards.
    file_limit=4
    same_as_linux $p random.bin random.lz abc.bin
    same_as_linux $p e random.bin one.bin
    file_limit=

    # Round trip through both builds: what Wine compresses Linux restores, and
    # the other way round.
    checks=$((checks + 1))
    rt=$work/roundtrip$p
    mkdir -p "$rt"
    cp "$fixture/random.bin" "$fixture/sample.bin" "$rt/"
    run windows $p "$rt" e random.bin random.lz
    run linux $p "$rt" d random.lz random.restored
    run linux $p "$rt" e sample.bin sample.lz
    run windows $p "$rt" d sample.lz sample.restored
    cmp -s "$rt/random.bin" "$rt/random.restored" || fail "marvek$p: Linux does not restore what Wine compressed"
    cmp -s "$rt/sample.bin" "$rt/sample.restored" || fail "marvek$p: Wine does not restore what Linux compressed"

    # One file under other names: the explicit form refuses and leaves it whole.
    for other in ABC.BIN Abc.bin '.\abc.bin' 'd.bin\..\abc.bin' absolute; do
        new_case
        [[ $other == absolute ]] && other="$(windows_path "$case_dir")\abc.bin"
        run windows $p "$case_dir" e abc.bin "$other"
        expect_text "marvek$p e abc.bin $other" "$refusal"
        expect_status "marvek$p e abc.bin $other" 1
        cmp -s "$case_dir/abc.bin" "$fixture/abc.bin" || fail "marvek$p e abc.bin $other: abc.bin was changed"
    done
    new_case
    run windows $p "$case_dir" e Übung.bin ÜBUNG.BIN
    expect_text "marvek$p e Übung.bin ÜBUNG.BIN" "$refusal"
    cmp -s "$case_dir/Übung.bin" "$fixture/Übung.bin" || fail "marvek$p: Übung.bin was changed"

    # The same with Windows paths: a drive letter, backslashes, a colon.
    for first in backslashes slashes '.\e' 'e:x'; do
        new_case
        folder=$(windows_path "$case_dir")
        case $first in
            backslashes) names=("$folder\a.txt" "$folder\b.txt" "$folder\c.txt") ;;
            slashes) names=("${folder//\\//}/a.txt" "${folder//\\//}/b.txt" "${folder//\\//}/c.txt") ;;
            *) names=("$first" b.txt c.txt) ;;
        esac
        run windows $p "$case_dir" "${names[@]}"
        expect_text "marvek$p ${names[0]}" "$refusal"
        expect_status "marvek$p ${names[0]}" 1
        cmp -s "$case_dir/c.txt" "$fixture/c.txt" || fail "marvek$p ${names[0]}: c.txt was changed"
    done

    # A non-ASCII name: the "**" line shows both names, the output restores.
    new_case
    run windows $p "$case_dir" Übung.bin
    head -n 1 "$case_dir.out" | cmp -s - <(printf '**Übung.bin === > Übung.lz \n') ||
        fail "marvek$p: the ** line of Übung.bin reads $(head -n 1 "$case_dir.out" | od -c | head -3)"
    expect_status "marvek$p Übung.bin" 0
    # Lines end as the console expects; the progress line's lone "\r" stays.
    cmp -s "$case_dir.raw" <(sed 's/$/\r/' "$case_dir.out") || fail "marvek$p: lines do not end in \\r\\n"
    grep -q "$(printf '^ *[0-9][0-9]*\r[0-9 ]')" "$case_dir.raw" || fail "marvek$p: no progress line ending in a lone \\r"
    mv "$case_dir/Übung.bin" "$case_dir/Übung.original"
    run windows $p "$case_dir" Übung.lz
    head -n 1 "$case_dir.out" | cmp -s - <(printf '**Übung.lz === > Übung.bin \n') ||
        fail "marvek$p: the ** line of Übung.lz reads $(head -n 1 "$case_dir.out" | od -c | head -3)"
    cmp -s "$case_dir/Übung.bin" "$case_dir/Übung.original" || fail "marvek$p: Übung.lz does not restore Übung.bin"

    # A drop as the desktop passes it: an absolute path with a drive letter.
    new_case
    want=$(windows_path "$case_dir")\\abc
    run windows $p "$case_dir" "$want.bin"
    [[ $(head -n 1 "$case_dir.out") == "**$want.bin === > $want.lz " ]] ||
        fail "marvek$p: the ** line of an absolute path reads $(head -n 1 "$case_dir.out")"
    (cd "$case_dir" && "$(program linux $p)" e abc.bin linux.lz <&- >/dev/null)
    cmp -s "$case_dir/abc.lz" "$case_dir/linux.lz" || fail "marvek$p: dropping an absolute path wrote other bytes"

    # A drop: a companion that cannot be created, and devices (the names NUL
    # and AUX with any extension), are reported, and the walk goes on.
    new_case
    (cd "$case_dir" && "$(program linux $p)" one.bin <&- >"$case_dir.linux" 2>/dev/null && rm one.lz)
    run windows $p "$case_dir" folder.bin nul.bin aux.lz one.bin
    { printf 'cannot create folder.lz: Is a directory\nnul.bin is not a regular file, it is not converted\n'
      printf 'aux.lz is not a regular file, it is not converted\n'
      cat "$case_dir.linux"; } | cmp -s - "$case_dir.out" ||
        fail "marvek$p folder.bin nul.bin aux.lz one.bin: got $(printf '%q' "$(cat "$case_dir.out")")"
    expect_status "marvek$p folder.bin nul.bin aux.lz one.bin" 1

    # Ctrl+C mid-conversion, the input a pipe gone silent after 2 MB:
    # no temporary file is left, the output's name holds what it held, and
    # the status is 1.
    for direction in e d; do
        for existing in yes no; do
            stopped_by_ctrl_c $p $direction $existing
        done
    done

    # The wait for Enter blocks until a line arrives on standard input, and a
    # successful explicit command ends without it.
    with_open_input $p 1 yes
    with_open_input $p 0 no e abc.bin out.lz
    # The wait takes one line of a pipe and leaves the rest to the next reader.
    for left in 'REST of the input' "$(head -c 5000 /dev/zero | tr '\0' y)"; do
        new_case
        got=$(cd "$case_dir" && printf 'go\n%s\n' "$left" | { "$wine" "$(program windows $p)" abc.bin >/dev/null 2>&1; cat; })
        [[ $got == "$left" ]] || fail "marvek$p abc.bin: the wait for Enter left ${#got} bytes of ${#left}"
    done
done

echo "$checks checks under Wine, $failures failed"
[[ $failures == 0 ]]
