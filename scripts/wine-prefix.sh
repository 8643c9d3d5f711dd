#!/bin/sh
# Makes a fresh Wine prefix at $1 for tests: initialised once, with real
# folders in place of the links Wine makes into the user's home (so nothing
# a test writes to the "desktop" lands outside the prefix).
set -eu
prefix=$1
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$prefix"
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
/usr/lib/wine/wineserver -w >/dev/null 2>&1 || true
[ -f "$prefix/system.reg" ] || { echo "wine-prefix: wineboot did not make $prefix" >&2; exit 1; }
for user in "$prefix"/drive_c/users/*; do
    for name in Desktop Documents Downloads Music Pictures Videos Templates; do
        if [ -L "$user/$name" ]; then
            rm -f "$user/$name"
            mkdir -p "$user/$name"
        fi
    done
done
echo "$prefix"
