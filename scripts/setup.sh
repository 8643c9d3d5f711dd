#!/bin/sh
# make setup PAYLOAD=<payload> PAYLOAD_KEY=<key file> PACKAGE_KEY=<key file> OUT=<folder>
# make setup GAME=<game folder> PACK='<velm-pack payload options>' PAYLOAD_KEY=... PACKAGE_KEY=... OUT=...
#            [SIGN_PFX=<file.pfx> SIGN_PASSWORD_FILE=<file> [SIGN_TIMESTAMP_URL=<url>]]
# Builds a studio's own installer: velm-setup (Linux) and VelmSetup.exe
# (Windows) carrying that payload and those keys, into OUT, each beside
# velm_assets.vpak (the wizard's fonts, packed under the package key). The
# payload is verified with the payload key first, and the built programs
# (signed, when they are) last, by the payload they carry. Both programs
# are built with the payload's release (velm-pack manifest), which their
# --help, support log and window title name, as does VelmSetup.exe's
# version block.
#
# All or nothing: the programs are made in a staging folder and copied into
# OUT only when every step passed; an older velm-setup or VelmSetup.exe in
# OUT is removed first, so a failed run (exit status not 0) never leaves
# one there.
#
# With GAME the game folder is packed here: once with our Windows
# uninstaller for VelmSetup.exe, once with the Linux one for velm-setup
# (unless the folder brings its own VelmUninstall.exe). With SIGN_PFX the
# Windows uninstaller is signed before it is packed and VelmSetup.exe last,
# with Authenticode (scripts/sign.sh); the password is read from its file.
#
# A program image carries at most 1 GiB of payload. A larger game is packed
# in volumes beside the programs (velm-pack's --volume-size): VOLUME_SIZE
# (bytes, or with K, M or G), or 2G by itself for a game folder above 1 GiB.
# The volumes (VelmSetup-1.bin, ... for VelmSetup.exe; velm-setup-1.bin,
# ... for velm-setup) go into OUT with the programs and ship beside them. A
# PAYLOAD in one file is written as a head and volumes the same way (velm-pack
# volumes: its enciphered bytes as they are) when VOLUME_SIZE is given, or in
# volumes of 2G when it is above 1 GiB; both programs then carry that one
# head and read the same volumes, VelmSetup-1.bin, ... A PAYLOAD that is a
# head brings its volumes beside it.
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
[ -z "${PAYLOAD:-}" ] || PAYLOAD=$(absolute "$PAYLOAD")
[ -z "${GAME:-}" ] || GAME=$(cd "$GAME" && pwd)
OUT=$(mkdir -p "$OUT" && cd "$OUT" && pwd) # the steps below run in the checkout
rm -f "$OUT/velm-setup" "$OUT/VelmSetup.exe" # an older build never looks current
IMAGE_LIMIT=${VELM_IMAGE_LIMIT:-1073741824} # lowered by the script's test
export PAYLOAD_KEY PACKAGE_KEY VELM_KEEP_KEYS=1
. "$(dirname "$0")/common.sh"
export SIGN_PFX SIGN_PASSWORD_FILE SIGN_TIMESTAMP_URL

# PACK's words, split as the shell splits them (blanks; '...', "..." and \
# quote), so PACK='--stage-text "Early Access"' gives two words. xargs does
# the splitting and hands each word to printf: nothing in the value is run
# or expanded (no eval). A last word "." follows PACK, so a trailing empty
# word ('') is kept, and is dropped after the split.
packWords=$(printf '%s\n.\n' "${PACK:-}" | xargs printf '%s\n') ||
    { echo "make setup: PACK does not split into words (an unmatched quote?): ${PACK:-}" >&2; exit 2; }
packWords=${packWords%.}
set --
if [ -n "$packWords" ]; then
    while IFS= read -r word; do set -- "$@" "$word"; done <<WORDS
${packWords%?}
WORDS
fi

stage=$ROOT/build/setup-stage
step="preparing"
finish() {
    rc=$?
    rm -rf "$stage"
    rm -f "$OUT/.velm-setup.part" "$OUT/.VelmSetup.exe.part" "$OUT/.velm_assets.vpak.part" 2>/dev/null || true
    rm -f "$OUT"/.*-[0-9]*.bin.part 2>/dev/null || true
    [ "$rc" = 0 ] || echo "make setup FAILED ($step): no setup program in $OUT" >&2
    exit "$rc"
}
trap finish EXIT
trap 'exit 1' HUP INT TERM
rm -rf "$stage"
mkdir -p "$stage"

# velm-pack inspect on a payload or a built program; the verdict line on
# success, the failing lines and exit 1 on failure.
check() { # file
    if build/setup-native/velm-pack inspect --key "$PAYLOAD_KEY" "$1" >"$stage/inspect.txt"; then
        echo "$(basename "$1"): $(tail -n 1 "$stage/inspect.txt")"
    else
        grep -E 'FAILED|MISMATCH|^problem:' "$stage/inspect.txt" >&2 || tail -n 3 "$stage/inspect.txt" >&2
        exit 1
    fi
}

# A head's volumes, one path a line (none for a whole payload): the count
# at byte 8 and the base name at byte 32, beside the head.
volumes_of() { # payload file
    [ "$(head -c 8 "$1")" = VELMVOL1 ] || return 0
    count=$(od -An -t u4 -j 8 -N 4 "$1" | tr -d ' ')
    base=$(dd if="$1" bs=1 skip=32 count=32 2>/dev/null | tr -d '\000')
    n=1
    while [ "$n" -le "$count" ]; do
        echo "$(dirname "$1")/$base-$n.bin"
        n=$((n + 1))
    done
}

packed=$ROOT/build/setup-payload
if [ -n "${GAME:-}" ]; then
    # Named for the programs: the volumes are VelmSetup-<n>.bin and velm-setup-<n>.bin.
    linuxPayload=$packed/velm-setup.bin
    windowsPayload=$packed/VelmSetup.bin
    if [ -z "${VOLUME_SIZE:-}" ] && [ "$(du -sb --apparent-size "$GAME" | cut -f1)" -gt "$IMAGE_LIMIT" ]; then
        VOLUME_SIZE=2G
    fi
else
    # Both programs carry the same payload: as it is, or as one head whose
    # volumes (VelmSetup-<n>.bin) serve them both.
    linuxPayload=$PAYLOAD
    if [ "$(head -c 8 "$PAYLOAD")" = VELMVOL1 ]; then
        if [ -n "${VOLUME_SIZE:-}" ]; then
            echo "make setup: $PAYLOAD is a volume head: its volumes ship as they are, so VOLUME_SIZE does not apply" >&2
            exit 2
        fi
    elif [ -n "${VOLUME_SIZE:-}" ] || [ "$(stat -c %s "$PAYLOAD")" -gt "$IMAGE_LIMIT" ]; then
        VOLUME_SIZE=${VOLUME_SIZE:-2G}
        linuxPayload=$packed/VelmSetup.bin
    fi
    windowsPayload=$linuxPayload
fi

step="building velm-pack"
configure_native build/setup-native Release -DVELM_PAYLOAD="$linuxPayload" -DVELM_TESTS=OFF
cmake --build build/setup-native -j "$JOBS" --target velm-pack velm-uninstall velm_uninstall_windows velm_assets

if [ -n "${GAME:-}" ]; then
    step="packing $GAME"
    mkdir -p "$packed"
    rm -f "$windowsPayload" "$linuxPayload"
    uninstaller=$ROOT/build/setup-native/VelmUninstall.exe
    if [ -n "${SIGN_PFX:-}" ]; then
        step="signing VelmUninstall.exe"
        echo "== signing VelmUninstall.exe before it is packed"
        cp "$uninstaller" "$packed/VelmUninstall.exe"
        "$ROOT/scripts/sign.sh" "$packed/VelmUninstall.exe"
        uninstaller=$packed/VelmUninstall.exe
        step="packing $GAME"
    fi
    pack() { # payload PACK's words and more options
        out=$1
        shift
        build/setup-native/velm-pack payload --from "$GAME" --out "$out" --key "$PAYLOAD_KEY" \
            ${VOLUME_SIZE:+--volume-size "$VOLUME_SIZE"} "$@"
    }
    echo "== packing $GAME"
    if [ -e "$GAME/VelmUninstall.exe" ]; then # the game brings its own: it stays
        pack "$windowsPayload" "$@" --target windows --no-uninstaller
    else
        pack "$windowsPayload" "$@" --target windows --uninstaller "$uninstaller"
    fi
    pack "$linuxPayload" "$@" --target linux
elif [ "$linuxPayload" != "$PAYLOAD" ]; then
    step="writing $PAYLOAD as volumes"
    echo "== writing $PAYLOAD as a head and volumes of $VOLUME_SIZE"
    mkdir -p "$packed"
    build/setup-native/velm-pack volumes --in "$PAYLOAD" --out "$linuxPayload" --volume-size "$VOLUME_SIZE" \
        --key "$PAYLOAD_KEY"
fi
step="checking the payload's size"
for payload in "$windowsPayload" "$linuxPayload"; do
    size=$(stat -c %s "$payload")
    if [ -z "$(volumes_of "$payload")" ] && [ "$size" -gt "$IMAGE_LIMIT" ]; then
        echo "make setup: $payload is $size bytes; a setup program carries at most $IMAGE_LIMIT in itself:" \
            "pack the game in volumes (VOLUME_SIZE=2G)" >&2
        exit 1
    fi
done
step="checking the payload"
echo "== checking the payload with the payload key"
check "$windowsPayload"
[ "$linuxPayload" = "$windowsPayload" ] || check "$linuxPayload"
release=$(build/setup-native/velm-pack manifest --key "$PAYLOAD_KEY" "$windowsPayload")
releaseVersion=$(printf '%s\n' "$release" | sed -n 's/^version=//p')
releaseStage=$(printf '%s\n' "$release" | sed -n 's/^stage=//p')
releaseBuild=$(printf '%s\n' "$release" | sed -n 's/^build=//p')

# PACK's words are done with: the positional parameters now hold the
# payload's release, for both builds.
set -- -DVELM_RELEASE_VERSION="$releaseVersion" -DVELM_RELEASE_STAGE="$releaseStage" \
    -DVELM_RELEASE_BUILD="$releaseBuild"

step="building velm-setup"
configure_native build/setup-native Release -DVELM_PAYLOAD="$linuxPayload" -DVELM_TESTS=OFF "$@"
cmake --build build/setup-native -j "$JOBS" --target velm-setup
step="building VelmSetup.exe"
configure_windows build/setup-windows "$windowsPayload" -DVELM_TESTS=OFF \
    -DVELM_ASSETS_VPAK="$ROOT/build/setup-native/velm_assets.vpak" "$@"
cmake --build build/setup-windows -j "$JOBS" --target VelmSetup

cp build/setup-native/velm-setup build/setup-windows/VelmSetup.exe build/setup-native/velm_assets.vpak "$stage/"
# The volumes beside the programs: linked, not copied, where they can be.
{ volumes_of "$windowsPayload"; [ "$linuxPayload" = "$windowsPayload" ] || volumes_of "$linuxPayload"; } >"$stage/volumes"
while IFS= read -r volume; do
    ln -f "$volume" "$stage/" 2>/dev/null || cp "$volume" "$stage/"
done <"$stage/volumes"
if [ -n "${SIGN_PFX:-}" ]; then
    step="signing VelmSetup.exe"
    echo "== signing VelmSetup.exe"
    "$ROOT/scripts/sign.sh" "$stage/VelmSetup.exe"
    signed="VelmSetup.exe signed with $(basename "$SIGN_PFX")${SIGN_TIMESTAMP_URL:+, time-stamped}"
else
    signed="not signed (SIGN_PFX and SIGN_PASSWORD_FILE sign it)"
fi
step="checking the built programs"
echo "== checking the payload the built programs carry"
check "$stage/velm-setup"
check "$stage/VelmSetup.exe"

# Into OUT, each program whole (a copy beside it, then a rename). The
# volumes are linked where OUT shares the build's file system: velm-pack
# writes every volume as a new file, so a later build never changes them.
step="copying into $OUT"
mkdir -p "$OUT"
rm -f "$OUT"/VelmSetup-*.bin "$OUT"/velm-setup-*.bin
volumeFiles=$(while IFS= read -r volume; do basename "$volume"; done <"$stage/volumes")
for file in $volumeFiles; do
    ln -f "$stage/$file" "$OUT/.$file.part" 2>/dev/null || cp "$stage/$file" "$OUT/.$file.part"
    mv -f "$OUT/.$file.part" "$OUT/$file"
done
for file in velm_assets.vpak velm-setup VelmSetup.exe; do
    cp "$stage/$file" "$OUT/.$file.part"
    mv -f "$OUT/.$file.part" "$OUT/$file"
done
volumeNote=
[ -z "$volumeFiles" ] || volumeNote=", and $(echo "$volumeFiles" | wc -w) payload volumes (ship them beside the programs)"
echo "== $OUT: velm-setup (Linux) and VelmSetup.exe (Windows x64) of v$releaseVersion $releaseStage (Build $releaseBuild), velm_assets.vpak beside them$volumeNote; $signed"
