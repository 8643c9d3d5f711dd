#!/bin/sh
# The same sources and inputs give the same VelmSetup.exe in any build
# folder: a second build, configured from this build's cache (its VELM_
# settings, toolchain and build type) in a folder of another path and
# linked with the SOURCE_DATE_EPOCH this build was linked with, is compared
# with this build's program byte for byte. A build without an epoch has the
# time of its link as its PE time stamp: there is nothing to compare.
#   same_bytes_test.sh <build folder> <VelmSetup.exe> <epoch file> <source folder>
set -u
build=$1
program=$2
epoch=$(cat "$3" 2>/dev/null || true)
source=$4
if [ -z "$epoch" ]; then
    echo "same bytes: this build has no SOURCE_DATE_EPOCH, nothing to compare"
    exit 0
fi
work=$(mktemp -d /tmp/velm-same-bytes.XXXXXX)
trap 'rm -rf "$work"' EXIT
grep -E '^(VELM_[A-Z0-9_]*|CMAKE_TOOLCHAIN_FILE|CMAKE_BUILD_TYPE|CMAKE_CROSSCOMPILING_EMULATOR):' \
    "$build/CMakeCache.txt" | sed 's/^/-D/' >"$work/settings"
again=$work/another/build
set --
while IFS= read -r setting; do set -- "$@" "$setting"; done <"$work/settings"
if ! SOURCE_DATE_EPOCH=$epoch cmake -S "$source" -B "$again" -G Ninja "$@" >"$work/log" 2>&1 ||
    ! SOURCE_DATE_EPOCH=$epoch cmake --build "$again" --target VelmSetup >>"$work/log" 2>&1; then
    tail -n 20 "$work/log"
    echo "FAIL: the second build failed"
    exit 1
fi
if ! cmp "$program" "$again/VelmSetup.exe"; then
    echo "FAIL: VelmSetup.exe built in $again differs from $program"
    exit 1
fi
echo "same bytes: VelmSetup.exe built again in another folder is identical ($(stat -c %s "$program") bytes)"
