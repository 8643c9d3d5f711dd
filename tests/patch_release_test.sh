#!/bin/sh
# Patches end to end, as a studio ships them: two releases of a game built
# into setup programs by make setup (release 1, and release 2 whole), a
# patch of release 2 against each of release 1's programs (velm-pack
# payload --base), and the patch's own setup programs (make setup
# PAYLOAD=<patch>). Then, for the kind asked (velm-setup natively,
# VelmSetup.exe under Wine):
#   - release 1 installed, the patch run over it: exit 0, the result line
#     naming both releases, and the folder exactly what a fresh install of
#     release 2 leaves (every file's bytes, the version file, the info file
#     but for its DIR= line);
#   - the patch run again: exit 0, "nothing to do", nothing changed;
#   - refused with exit 1, the reason named and nothing written: a folder
#     with no install (it is not made), and an install of release 1 with a
#     file the patch changes damaged (the file named).
#   patch_release_test.sh native|windows
# Needs the keys of the test trees (build/keys) and, for windows, Wine (a
# prefix in WINEPREFIX, or one of its own).
set -u
kind=$1
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/velm-patch-release.XXXXXX)
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

. "$here/tests/test_env.sh"
enter_test_env "$kind"
keys=$here/build/keys
[ -f "$keys/payload.key" ] && [ -f "$keys/package.key" ] || { echo "no test keys in $keys" >&2; exit 1; }

# make setup, its output kept for a failure's report.
setup() { # make variables...
    if ! make -C "$here" --no-print-directory setup PAYLOAD_KEY="$keys/payload.key" \
        PACKAGE_KEY="$keys/package.key" "$@" >"$work/setup.log" 2>&1; then
        tail -n 20 "$work/setup.log" >&2
        fail "make setup $*"
        exit 1
    fi
}

# Two releases of a small game: release 2 changes bytes inside a large
# file and inserts some, changes the game's program, adds a file and
# drops one.
game1=$work/game1 game2=$work/game2
mkdir -p "$game1/assets/paks" "$game1/docs"
cp -r "$here/build/native-test/payload/demo_game/." "$game1/"
head -c 3145728 /dev/urandom >"$game1/assets/paks/world.pak"
printf 'Patch notes of 0.2.17\n' >"$game1/docs/notes_0.2.17.txt"
cp -r "$game1" "$game2"
rm "$game2/docs/notes_0.2.17.txt"
printf 'Patch notes of 0.2.18\n' >"$game2/docs/notes_0.2.18.txt"
{
    head -c 1048576 "$game1/assets/paks/world.pak"
    head -c 5000 /dev/urandom
    tail -c +1052577 "$game1/assets/paks/world.pak"
} >"$game2/assets/paks/world.pak"
printf 'build 28\n' >>"$game2/velm.exe"
release1='--version 0.2.17 --stage-text Pre-Alpha --stage 0 --build 27'
release2='--version 0.2.18 --stage-text Pre-Alpha --stage 0 --build 28'

setup GAME="$game1" PACK="$release1" OUT="$work/release1"
setup GAME="$game2" PACK="$release2" OUT="$work/release2"
pack=$here/build/setup-native/velm-pack
if [ "$kind" = windows ]; then
    base=$work/release1/VelmSetup.exe program=VelmSetup.exe
    target="--target windows --uninstaller $here/build/setup-native/VelmUninstall.exe"
else
    base=$work/release1/velm-setup program=velm-setup
    target="--target linux"
fi
# shellcheck disable=SC2086 # the options are words
"$pack" payload --from "$game2" --base "$base" --out "$work/patch.bin" --key "$keys/payload.key" \
    $release2 $target >"$work/pack.log" 2>&1 || { cat "$work/pack.log" >&2; fail "velm-pack payload --base"; exit 1; }
grep -q ' delta' "$work/pack.log" || fail "the patch holds no delta: $(cat "$work/pack.log")"
setup PAYLOAD="$work/patch.bin" OUT="$work/patch"

install() { # program folder (Windows form) [options...]
    p=$1 f=$2
    shift 2
    run "$p" --install "$f" --silent "$@"
}
linux_dir() { printf '%s/%s' "$drive_c" "$(printf '%s' "${1#C:\\}" | tr '\\' /)"; }
rm -rf "$drive_c/Games/Patch"* # a shared Wine prefix

# What release 2 leaves, installed whole.
install "$work/release2/$program" 'C:\Games\Patch Whole' --no-shortcuts
[ "$rc" = 0 ] || fail "release 2 whole: exit $rc: $(cat "$work/stderr")"
snapshot "$(linux_dir 'C:\Games\Patch Whole')" >"$work/whole.txt"

# Release 1, then the patch over it; then the patch again.
install "$work/release1/$program" 'C:\Games\Patch Update' --no-shortcuts
[ "$rc" = 0 ] || fail "release 1: exit $rc: $(cat "$work/stderr")"
install "$work/patch/$program" 'C:\Games\Patch Update' --no-shortcuts
[ "$rc" = 0 ] || fail "the patch: exit $rc: $(cat "$work/stderr")"
grep -q -F 'Updated Velm 0.2.17 (Build 27) to Velm 0.2.18 (Build 28) in C:\Games\Patch Update' "$work/stdout" ||
    fail "the patch's result line: $(cat "$work/stdout")"
snapshot "$(linux_dir 'C:\Games\Patch Update')" >"$work/patched.txt"
cmp -s "$work/whole.txt" "$work/patched.txt" ||
    fail "the patched folder differs from release 2 whole: $(diff "$work/whole.txt" "$work/patched.txt" | head -n 8)"
install "$work/patch/$program" 'C:\Games\Patch Update' --no-shortcuts
[ "$rc" = 0 ] || fail "the patch again: exit $rc: $(cat "$work/stderr")"
grep -q -F 'Velm 0.2.18 (Build 28) is already installed in C:\Games\Patch Update: nothing to do' "$work/stdout" ||
    fail "the second run's line: $(cat "$work/stdout")"
snapshot "$(linux_dir 'C:\Games\Patch Update')" >"$work/again.txt"
cmp -s "$work/patched.txt" "$work/again.txt" || fail "the second run changed the folder"

# Refusals: nothing written, the reason named.
install "$work/patch/$program" 'C:\Games\Patch Empty' --no-shortcuts
[ "$rc" = 1 ] || fail "an empty folder: exit $rc"
grep -q -F 'This update needs Velm 0.2.17 (Build 27); the folder holds no installation of Velm: C:\Games\Patch Empty' \
    "$work/stderr" || fail "an empty folder's text: $(cat "$work/stderr")"
[ ! -e "$(linux_dir 'C:\Games\Patch Empty')" ] || fail "an empty folder was made"

install "$work/release1/$program" 'C:\Games\Patch Damaged' --no-shortcuts
damaged=$(linux_dir 'C:\Games\Patch Damaged')
printf 'XXXX' | dd of="$damaged/assets/paks/world.pak" bs=1 seek=2000000 conv=notrunc 2>/dev/null
snapshot "$damaged" >"$work/damaged.txt"
install "$work/patch/$program" 'C:\Games\Patch Damaged' --no-shortcuts
[ "$rc" = 1 ] || fail "a damaged base file: exit $rc"
grep -q -F 'this one has changed: C:\Games\Patch Damaged\assets\paks\world.pak' "$work/stderr" ||
    fail "a damaged base file's text: $(cat "$work/stderr")"
snapshot "$damaged" | cmp -s - "$work/damaged.txt" || fail "a refused patch changed the folder"

rm -rf "$drive_c/Games/Patch"*
[ "$failures" = 0 ] || exit 1
echo "patch_release_test ($kind): all passed"
