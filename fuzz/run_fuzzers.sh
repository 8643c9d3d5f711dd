#!/bin/sh
# Runs each fuzz target for a short time from a small seed corpus made here:
# a tiny archive with one entry of each storage form's header, a tiny data
# package and two asset files (the last two in the targets' "given
# deciphered" form, first byte 1), two install-info files and three command
# lines. Prints each target's executions per second beside the goal of
# 2,000.
#   run_fuzzers.sh <fuzz build folder> <seconds per target>
set -eu
build=$1
seconds=$2
# The corpus grows by a file for every new input found: in memory where
# /dev/shm exists, so the runs' rates are not those of the disk.
corpus=$(mktemp -d /dev/shm/velm-fuzz.XXXXXX 2>/dev/null || mktemp -d /tmp/velm-fuzz.XXXXXX)
trap 'rm -rf "$corpus"' EXIT
targets="archive_fuzz patch_fuzz package_fuzz asset_fuzz install_info_fuzz command_line_fuzz"
for target in $targets; do mkdir -p "$corpus/$target"; done

# gzip: 10-byte header, raw DEFLATE, 8-byte trailer.
deflate_body() { gzip -c -n -9 | tail -c +11 | head -c -8; }

le32() { printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $((($1 >> 8) & 255)))\\$(printf %03o $((($1 >> 16) & 255)))\\$(printf %03o $((($1 >> 24) & 255)))"; }
{
    printf 'VELMPAK1'; head -c 12 /dev/zero; le32 2; head -c 72 /dev/zero
    # a stored entry "a.txt" of 5 bytes, then a DEFLATE entry "b.txt"
    printf '\005\000\000\000'; le32 5; le32 5; le32 0; printf 'a.txthello'
    body=$(mktemp)
    printf 'Velm, the dusk realm. Velm, the dusk realm. Velm!' | deflate_body >"$body"
    printf '\005\000\000\001'; le32 49; le32 "$(wc -c <"$body")"; le32 0; printf 'b.txt'; cat "$body"
    rm -f "$body"
} >"$corpus/archive_fuzz/two-entries"

# gzip's trailer starts with the CRC-32 of its input, little-endian.
crc_of() { gzip -c -n | tail -c 8 | head -c 4; }
{
    # a patch from an empty base: one stored entry "a.txt" added, one
    # dropped file "b.txt"
    printf 'VELMPCH1'; head -c 68 /dev/zero; le32 1; head -c 32 /dev/zero
    printf 'VELMPAK1'; head -c 12 /dev/zero; le32 1; head -c 72 /dev/zero
    printf '\005\000\000\001'; head -c 4 /dev/zero; printf 'hello' | crc_of; le32 5; le32 0; le32 5; le32 0
    head -c 72 /dev/zero; printf 'a.txthello'
    printf '\005\000'; head -c 46 /dev/zero; printf 'b.txt'
} >"$corpus/patch_fuzz/one-of-each"

text='Velm, the dusk realm. Velm, the dusk realm. Velm!'
body=$(mktemp)
printf '%s' "$text" | deflate_body >"$body"
packed=$(wc -c <"$body")
{
    # a package of two entries, "a.txt" stored and "b.txt" DEFLATE: header,
    # index (2 x 41 bytes), then the stored bytes at 118 and 123
    printf '\001VUVEVIZ1\001\000\000\000'; head -c 12 /dev/zero; le32 2; le32 82; le32 0
    printf '\005\000\000\000'; head -c 12 /dev/zero; le32 118; le32 0; le32 5; le32 5
    printf 'hello' | crc_of; printf 'a.txt'
    printf '\005\000\001\000'; head -c 12 /dev/zero; le32 123; le32 0; le32 49; le32 "$packed"
    printf '%s' "$text" | crc_of; printf 'b.txt'
    printf 'hello'; cat "$body"
} >"$corpus/package_fuzz/two-entries"
{
    printf '\001DAROVI1!\001\000\001\000'; head -c 12 /dev/zero; le32 49; le32 "$packed"
    printf '%s' "$text" | crc_of; cat "$body"
} >"$corpus/asset_fuzz/deflate"
{
    printf '\001DAROVI1!\001\000\000\000'; head -c 12 /dev/zero; le32 5; le32 5
    printf 'hello' | crc_of; printf 'hello'
} >"$corpus/asset_fuzz/stored"
rm -f "$body"

# An info file as a run with every choice writes it, and a pending list a
# run left: lines ended both ways, a line longer than the line reader's
# buffer, a line of no key and a last line without its end.
{
    printf 'VERSION=Velm v0.2.17 Pre-Alpha (Build 27)\r\nDIR=C:\\Games\\Velm\r\n'
    printf 'FILE=velm.exe\r\nFILE=assets/ui/fonts/velm.ttf\r\nSHORTCUT=C:\\Users\\p\\Desktop\\Velm.lnk\r\n'
    printf 'STARTMENU_DIR=C:\\Start\\Velm\r\nSHORTCUT=C:\\Start\\Velm\\Velm.lnk\r\n'
} >"$corpus/install_info_fuzz/info"
{
    printf 'FILE=old.txt\nVERSION=Velm v0.2.18 Beta (Build 28)\r\nFILE=assets/'
    head -c 620 /dev/zero | tr '\000' x
    printf '\r\nUNKNOWN=1\r\r\nFILE=last.txt'
} >"$corpus/install_info_fuzz/pending"
# Arguments after the program's name, a NUL after each.
printf -- '--install\000C:\\Games\\Velm\000--silent\000--no-server\000--no-uninst\000--log\000C:\\setup.log' \
    >"$corpus/command_line_fuzz/silent"
printf -- '--dir\000D:\\Velm\000--no-shortcuts\000--autotest\000shots/velm\000--help\000/?\000--dir' \
    >"$corpus/command_line_fuzz/wizard"
printf -- '--repair\000C:\\Games\\Velm\000--silent\000--install\000E:\\Velm\000--repair\000--dir' \
    >"$corpus/command_line_fuzz/repair"

failed=0
for target in $targets; do
    [ -x "$build/$target" ] || { echo "fuzz $target: not built" >&2; failed=1; continue; }
    mkdir -p "$corpus/artifacts-$target"
    if "$build/$target" -max_total_time="$seconds" -rss_limit_mb=3072 -print_final_stats=1 \
        -artifact_prefix="$corpus/artifacts-$target/" "$corpus/$target" >"$corpus/$target.log" 2>&1; then
        runs=$(grep -E '^stat::number_of_executed_units' "$corpus/$target.log" | awk '{print $2}')
        rate=$(grep -E '^stat::average_exec_per_sec' "$corpus/$target.log" | awk '{print $2}')
        verdict=short
        [ "${rate:-0}" -ge 2000 ] && verdict=met
        echo "fuzz $target: $runs runs in $seconds s, no failure; $rate executions/s (goal >= 2000: $verdict)"
    else
        echo "fuzz $target FAILED:" >&2
        grep -v -E '^#[0-9]+' "$corpus/$target.log" | tail -40 >&2
        for f in "$corpus/artifacts-$target"/*; do
            [ -f "$f" ] && { echo "failing input (hex):" >&2; od -An -tx1 "$f" | head -20 >&2; }
        done
        failed=1
    fi
done
exit $failed
