#!/bin/sh
# make setup PAYLOAD=<payload> PAYLOAD_KEY=<key file> PACKAGE_KEY=<key file> OUT=<folder>
# make setup GAME=<game folder> PACK='<velm-pack payload options>' PAYLOAD_KEY=... PACKAGE_KEY=... OUT=...
#            [SIGN_PFX=<file.pfx> SIGN_PASSWORD_FILE=<file> [SIGN_TIMESTAMP_URL=<url>]]
# Builds a studio's own installer: velm-setup (Linux) and VelmSetup.exe
# (Windows) carrying that payload and those keys, into OUT, each beside
# velm_assets.vpak (the wizard's fonts, packed under the package key). The
# payload is verified with the payload key first.
#
# With GAME the game folder is packed here: once with our Windows
# uninstaller for VelmSetup.exe, once with the Linux one for velm-setup
# (unless the folder brings its own VelmUninstall.exe). With SIGN_PFX the
# Windows uninstaller is signed before it is packed and VelmSetup.exe last,
# with Authenticode (scripts/sign.sh); the password is read from its file.
set -eu
usage() {
    echo "usage: make setup (PAYLOAD=<payload file> | GAME=<game folder> PACK='<velm-pack payload options>')" >&2
    echo "                  PAYLOAD_KEY=<key file> PACKAGE_KEY=<key file> OUT=<folder>" >&2
    echo "                  [SIGN_PFX=<file.pfx> SIGN_PASSWORD_FILE=<file> [SIGN_TIMESTAMP_URL=<url>]]" >&2
    exit 2
}
[ -n "${PAYLOAD_KEY:-}" ] && [ -n "${PACKAGE_KEY:-}" ] && [ -n "${OUT:-}" ] || usage
[ -n "${PAYLOAD:-}" ] && [ -n "${GAME:-}" ] && usage
[ -n "${PAYLOAD:-}" ] || [ -n "${GAME:-}" ] || usage
[ -z "${GAME:-}" ] || [ -n "${PACK:-}" ] || usage
if [ -n "${SIGN_PFX:-}" ] || [ -n "${SIGN_PASSWORD_FILE:-}" ]; then
    [ -n "${SIGN_PFX:-}" ] && [ -n "${SIGN_PASSWORD_FILE:-}" ] || usage
fi
for f in ${PAYLOAD:+"$PAYLOAD"} "$PAYLOAD_KEY" "$PACKAGE_KEY" ${SIGN_PFX:+"$SIGN_PFX" "$SIGN_PASSWORD_FILE"}; do
    [ -f "$f" ] || { echo "make setup: $f does not exist" >&2; exit 1; }
done
[ -z "${GAME:-}" ] || [ -d "$GAME" ] || { echo "make setup: $GAME is not a folder" >&2; exit 1; }
absolute() { (cd "$(dirname "$1")" && echo "$(pwd)/$(basename "$1")"); }
PAYLOAD_KEY=$(absolute "$PAYLOAD_KEY")
PACKAGE_KEY=$(absolute "$PACKAGE_KEY")
[ -z "${SIGN_PFX:-}" ] || { SIGN_PFX=$(absolute "$SIGN_PFX") && SIGN_PASSWORD_FILE=$(absolute "$SIGN_PASSWORD_FILE"); }
export PAYLOAD_KEY PACKAGE_KEY VELM_KEEP_KEYS=1
. "$(dirname "$0")/common.sh"
export SIGN_PFX SIGN_PASSWORD_FILE SIGN_TIMESTAMP_URL

packed=$ROOT/build/setup-payload
if [ -n "${GAME:-}" ]; then
    GAME=$(cd "$GAME" && pwd)
    linuxPayload=$packed/velm_payload_linux.bin
    windowsPayload=$packed/velm_payload_windows.bin
else
    linuxPayload=$(absolute "$PAYLOAD")
    windowsPayload=$linuxPayload
fi

configure_native build/setup-native Release -DVELM_PAYLOAD="$linuxPayload" -DVELM_TESTS=OFF
cmake --build build/setup-native -j "$JOBS" --target velm-pack velm-uninstall velm_uninstall_windows velm_assets

if [ -n "${GAME:-}" ]; then
    mkdir -p "$packed"
    uninstaller=$ROOT/build/setup-native/VelmUninstall.exe
    if [ -n "${SIGN_PFX:-}" ]; then
        echo "== signing VelmUninstall.exe before it is packed"
        cp "$uninstaller" "$packed/VelmUninstall.exe"
        "$ROOT/scripts/sign.sh" "$packed/VelmUninstall.exe"
        uninstaller=$packed/VelmUninstall.exe
    fi
    if [ -e "$GAME/VelmUninstall.exe" ]; then
        set -- --no-uninstaller # the game brings its own: it stays
    else
        set -- --uninstaller "$uninstaller"
    fi
    echo "== packing $GAME"
    # PACK holds velm-pack's options as words.
    # shellcheck disable=SC2086
    build/setup-native/velm-pack payload --from "$GAME" --out "$windowsPayload" --key "$PAYLOAD_KEY" $PACK \
        --target windows "$@"
    # shellcheck disable=SC2086
    build/setup-native/velm-pack payload --from "$GAME" --out "$linuxPayload" --key "$PAYLOAD_KEY" $PACK \
        --target linux
fi
cmake --build build/setup-native -j "$JOBS" --target velm-setup
echo "== checking the payload with the payload key"
build/setup-native/velm-pack inspect --key "$PAYLOAD_KEY" "$windowsPayload" | tail -n 1
configure_windows build/setup-windows "$windowsPayload" -DVELM_TESTS=OFF \
    -DVELM_ASSETS_VPAK="$ROOT/build/setup-native/velm_assets.vpak"
cmake --build build/setup-windows -j "$JOBS" --target VelmSetup

mkdir -p "$OUT"
cp build/setup-native/velm-setup build/setup-windows/VelmSetup.exe build/setup-native/velm_assets.vpak "$OUT/"
if [ -n "${SIGN_PFX:-}" ]; then
    echo "== signing VelmSetup.exe"
    "$ROOT/scripts/sign.sh" "$OUT/VelmSetup.exe"
    signed="VelmSetup.exe signed with $(basename "$SIGN_PFX")${SIGN_TIMESTAMP_URL:+, time-stamped}"
else
    signed="not signed (SIGN_PFX and SIGN_PASSWORD_FILE sign it)"
fi
echo "== $OUT: velm-setup (Linux) and VelmSetup.exe (Windows x64), velm_assets.vpak beside them; $signed"
