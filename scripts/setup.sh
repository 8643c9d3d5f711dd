#!/bin/sh
# make setup PAYLOAD=<payload> PAYLOAD_KEY=<key file> PACKAGE_KEY=<key file> OUT=<folder>
# Builds a studio's own installer: velm-setup (Linux) and VelmSetup.exe
# (Windows) carrying that payload and those keys, into OUT, each beside
# velm_assets.vpak (the wizard's fonts, packed under the package key). The
# payload is verified with the payload key first.
set -eu
usage() { echo "usage: make setup PAYLOAD=<payload file> PAYLOAD_KEY=<key file> PACKAGE_KEY=<key file> OUT=<folder>" >&2; exit 2; }
[ -n "${PAYLOAD:-}" ] && [ -n "${PAYLOAD_KEY:-}" ] && [ -n "${PACKAGE_KEY:-}" ] && [ -n "${OUT:-}" ] || usage
for f in "$PAYLOAD" "$PAYLOAD_KEY" "$PACKAGE_KEY"; do
    [ -f "$f" ] || { echo "make setup: $f does not exist" >&2; exit 1; }
done
absolute() { (cd "$(dirname "$1")" && echo "$(pwd)/$(basename "$1")"); }
PAYLOAD=$(absolute "$PAYLOAD")
PAYLOAD_KEY=$(absolute "$PAYLOAD_KEY")
PACKAGE_KEY=$(absolute "$PACKAGE_KEY")
export PAYLOAD_KEY PACKAGE_KEY VELM_KEEP_KEYS=1
. "$(dirname "$0")/common.sh"

configure_native build/setup-native Release -DVELM_PAYLOAD="$PAYLOAD" -DVELM_TESTS=OFF
cmake --build build/setup-native -j "$JOBS" --target velm-pack velm-setup velm_assets
echo "== checking the payload with the payload key"
build/setup-native/velm-pack inspect --key "$PAYLOAD_KEY" "$PAYLOAD" | tail -n 1
configure_windows build/setup-windows "$PAYLOAD" -DVELM_TESTS=OFF \
    -DVELM_ASSETS_VPAK="$ROOT/build/setup-native/velm_assets.vpak"
cmake --build build/setup-windows -j "$JOBS" --target VelmSetup

mkdir -p "$OUT"
cp build/setup-native/velm-setup build/setup-windows/VelmSetup.exe build/setup-native/velm_assets.vpak "$OUT/"
echo "== $OUT: velm-setup (Linux) and VelmSetup.exe (Windows x64), velm_assets.vpak beside them"
