#!/bin/sh
# usage: winrun.sh <ctest -R regex> [repeat]
cd /work/wt/stream
. scripts/common.sh
scratch=$(mktemp -d /tmp/velm-wine-test.XXXXXX)
cleanup() {
    WINEPREFIX=$scratch/prefix /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
    [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
export HOME=$scratch/home
mkdir -p "$HOME"
start_xvfb
export WINEPREFIX=$scratch/prefix
"$ROOT/scripts/wine-prefix.sh" "$WINEPREFIX" >/dev/null
cd build/windows && ctest --output-on-failure -R "$1" ${2:+--repeat until-fail:$2}
