#!/bin/sh
# make setup's script, all or nothing: a copy of scripts/setup.sh in a
# scratch checkout whose builds are stubbed (a cmake on PATH that "builds"
# velm-setup and VelmSetup.exe as small programs carrying the payload, with
# objcopy and the mingw resource compiler) while packing and every check run
# the real velm-pack. A failure in any step (packing, the payload check, the
# build, signing, the check of the built programs) exits non-zero and leaves
# no setup program in OUT, also none from an earlier run; PACK keeps its
# quoting; a good run fills OUT and passes the payload's release on to
# both builds. A PAYLOAD too large for a program, or with VOLUME_SIZE, is
# written as a head and volumes, its enciphered bytes as they are; given
# the native test tree (a Ninja tree), its velm-setup is linked again
# around that head and installs the game from OUT natively.
#   setup_script_test.sh <velm-pack> [<native test tree> <its payload key>]
set -u
pack=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
tree=${2:-}
treeKey=${3:-}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/velm-setup-script.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The scratch checkout: the script and common.sh as they are, the rest stubbed.
root=$work/root
mkdir -p "$root/scripts" "$work/bin"
cp "$here/scripts/setup.sh" "$here/scripts/common.sh" "$root/scripts/"
printf '#!/bin/sh\necho %s\n' "$work/no-deps" >"$root/scripts/deps.sh"
printf '#!/bin/sh\nexit "${STUB_SIGN_RC:-0}"\n' >"$root/scripts/sign.sh"
cat >"$work/bin/cmake" <<'STUB'
#!/bin/sh
# cmake -S <root> -B <dir> ... records the arguments; cmake --build <dir>
# ... --target <t>... makes each target: velm-pack is the real one, the
# programs carry the payload the tree was configured with (or
# STUB_PROGRAM_PAYLOAD), STUB_FAIL names a target that fails. With
# STUB_NATIVE_TREE, velm-setup is that tree's own, linked again with the
# payload in place of the tree's (its link line as ninja gives it).
set -eu
if [ "$1" = -S ]; then
    dir=$4
    mkdir -p "$dir"
    printf '%s\n' "$@" >"$dir/configure.args"
    exit 0
fi
dir=$2
payload=${STUB_PROGRAM_PAYLOAD:-$(sed -n 's/^-DVELM_PAYLOAD=//p' "$dir/configure.args")}
targets=$(printf '%s\n' "$@" | sed '1,/^--target$/d')
for target in $targets; do
    [ "$target" != "${STUB_FAIL:-}" ] || { echo "stub: $target failed" >&2; exit 1; }
    case $target in
    velm-pack) ln -sf "$VELM_PACK" "$dir/velm-pack" ;;
    velm_uninstall_windows) echo uninstaller >"$dir/VelmUninstall.exe" ;;
    velm_assets) echo fonts >"$dir/velm_assets.vpak" ;;
    velm-setup)
        if [ -n "${STUB_NATIVE_TREE:-}" ]; then
            tree=$STUB_NATIVE_TREE
            at=$(cd "$dir" && pwd) # the link runs in the tree
            c++ -DVELM_PAYLOAD_BIN="\"$payload\"" -DVELM_ICON_RGBA="\"$tree/generated/velm_icon.rgba\"" \
                -c "$STUB_SOURCE/src/platform/posix/rcdata_posix.cpp" -o "$at/rcdata.o"
            resources=CMakeFiles/velm_resources.dir/src/platform/posix/rcdata_posix.cpp.o
            link=$(ninja -C "$tree" -t commands velm-setup | tail -n 1)
            case $link in *" $resources "*" -o velm-setup "*) ;; *) echo "stub: no link line: $link" >&2; exit 1 ;; esac
            link=$(printf '%s\n' "$link" | sed "s| $resources | $at/rcdata.o |; s| -o velm-setup | -o $at/velm-setup |")
            (cd "$tree" && sh -c "$link")
            continue
        fi
        cp /bin/true "$dir/velm-setup.in"
        objcopy --add-section .velm_rcdata_201="$payload" "$dir/velm-setup.in" "$dir/velm-setup"
        rm "$dir/velm-setup.in" ;;
    VelmSetup)
        printf '201 RCDATA "%s"\n' "$payload" >"$dir/payload.rc"
        x86_64-w64-mingw32-windres "$dir/payload.rc" -O coff -o "$dir/payload.o"
        x86_64-w64-mingw32-ld -e 0 -o "$dir/VelmSetup.exe" "$dir/payload.o" ;;
    esac
done
STUB
chmod +x "$root/scripts/"*.sh "$work/bin/cmake"

key() { od -An -tx1 -N32 /dev/urandom | tr -d ' \n' >"$1" && echo >>"$1"; }
key "$work/payload.key"
key "$work/other.key"
key "$work/package.key"
mkdir -p "$work/game/assets"
echo game >"$work/game/velm.exe"
echo music >"$work/game/assets/theme.ogg"
"$pack" payload --from "$work/game" --out "$work/payload.bin" --key "$work/payload.key" --version 0.2.17 \
    --stage-text Pre-Alpha --stage 0 --build 27 --no-uninstaller 2>/dev/null || fail "packing the fixture"
"$pack" payload --from "$work/game" --out "$work/other.bin" --key "$work/other.key" --version 0.2.17 \
    --stage-text Pre-Alpha --stage 0 --build 27 --no-uninstaller 2>/dev/null || fail "packing the other fixture"
echo pfx >"$work/studio.pfx"
echo secret >"$work/studio.pass"
out=$work/out

# run_setup <label> VAR=value...: the script with the fixture's keys and OUT,
# after an earlier run's programs were left in OUT.
run_setup() {
    label=$1
    shift
    rm -rf "$out" "$root/build"
    mkdir -p "$out"
    echo old >"$out/velm-setup"
    echo old >"$out/VelmSetup.exe"
    env PATH="$work/bin:$PATH" VELM_PACK="$pack" STUB_SOURCE="$here" PAYLOAD_KEY="$work/payload.key" \
        PACKAGE_KEY="$work/package.key" \
        OUT="$out" "$@" sh "$root/scripts/setup.sh" >"$work/stdout" 2>"$work/stderr"
    rc=$?
}
expect_failure() { # label want-rc stderr-text VAR=value...
    label=$1 want=$2 text=$3
    shift 3
    run_setup "$label" "$@"
    [ "$rc" = "$want" ] || fail "$label: exit $rc, want $want; stderr: $(tail -n 5 "$work/stderr")"
    grep -qF -- "$text" "$work/stderr" || fail "$label: stderr lacks '$text': $(tail -n 5 "$work/stderr")"
    for program in velm-setup VelmSetup.exe; do
        [ ! -e "$out/$program" ] || fail "$label: $program left in OUT"
    done
    [ -z "$(ls -A "$out")" ] || fail "$label: OUT holds $(ls -A "$out")"
}

expect_failure "a payload under another key" 1 "payload FAILED: the digest does not match" \
    PAYLOAD="$work/payload.bin" PAYLOAD_KEY="$work/other.key"
grep -qF "make setup FAILED (checking the payload): no setup program in $out" "$work/stderr" ||
    fail "the wrong key's run does not say which step failed: $(tail -n 2 "$work/stderr")"
expect_failure "packing refused" 2 "make setup FAILED (packing $work/game)" \
    GAME="$work/game" PACK='--version 1.0 --stage-text x --stage 9 --build 1'
expect_failure "an empty word in PACK" 2 "--server takes a non-empty glob" \
    GAME="$work/game" PACK="--version 1.0 --stage-text x --stage 1 --build 1 --server ''"
expect_failure "a command in PACK is not run" 2 "must be under 24" \
    GAME="$work/game" PACK="--version 1.0 --stage-text \"\$(touch $work/ran)\" --stage 1 --build 1"
[ ! -e "$work/ran" ] || fail "a command in PACK was run"
expect_failure "an unmatched quote in PACK" 2 "PACK does not split into words" \
    GAME="$work/game" PACK='--version 1.0 --stage-text "Early --stage 1 --build 1'
expect_failure "the Windows build fails" 1 "make setup FAILED (building VelmSetup.exe)" \
    PAYLOAD="$work/payload.bin" STUB_FAIL=VelmSetup
expect_failure "signing fails" 1 "make setup FAILED (signing VelmSetup.exe)" \
    PAYLOAD="$work/payload.bin" SIGN_PFX="$work/studio.pfx" SIGN_PASSWORD_FILE="$work/studio.pass" STUB_SIGN_RC=1
expect_failure "a built program carrying another payload" 1 "make setup FAILED (checking the built programs)" \
    PAYLOAD="$work/payload.bin" STUB_PROGRAM_PAYLOAD="$work/other.bin"
mkdir -p "$work/heads"
"$pack" volumes --in "$work/payload.bin" --out "$work/heads/Game.bin" --volume-size 1M \
    --key "$work/payload.key" 2>/dev/null || fail "writing the fixture's head"
expect_failure "VOLUME_SIZE with a head" 2 "is a volume head: its volumes ship as they are" \
    PAYLOAD="$work/heads/Game.bin" VOLUME_SIZE=1M
expect_failure "volumes below the least size" 2 "make setup FAILED (writing $work/payload.bin as volumes)" \
    PAYLOAD="$work/payload.bin" VOLUME_SIZE=1000K
expect_failure "a payload under another key in volumes" 1 "does not open under this key" \
    PAYLOAD="$work/payload.bin" PAYLOAD_KEY="$work/other.key" VOLUME_SIZE=1M

# The volumes OUT holds, in order, are the payload's enciphered archive.
expect_split_volumes() { # label payload count
    : >"$work/joined"
    n=1
    while [ "$n" -le "$3" ]; do
        cat "$out/VelmSetup-$n.bin" >>"$work/joined" || fail "$1: no VelmSetup-$n.bin in OUT"
        n=$((n + 1))
    done
    tail -c +69 "$2" | cmp -s - "$work/joined" || fail "$1: the volumes in OUT are not the payload's enciphered bytes"
}

# A payload above what a program image carries: volumes of 2G by themselves
# (here one), both programs carrying the one head.
run_setup "a payload too large for a program image" PAYLOAD="$work/payload.bin" VELM_IMAGE_LIMIT=100
[ "$rc" = 0 ] || fail "a payload too large: exit $rc; stderr: $(tail -n 5 "$work/stderr")"
[ "$(LC_ALL=C ls "$out" | tr '\n' ' ')" = "VelmSetup-1.bin VelmSetup.exe velm-setup velm_assets.vpak " ] ||
    fail "a payload too large: OUT holds $(ls -A "$out")"
grep -qF "== writing $work/payload.bin as a head and volumes of 2G" "$work/stdout" ||
    fail "a payload too large: not written in volumes of 2G"
expect_split_volumes "a payload too large" "$work/payload.bin" 1
for program in velm-setup VelmSetup.exe; do
    "$pack" inspect --key "$work/payload.key" "$out/$program" >"$work/inspect" ||
        fail "a payload too large: $program does not check: $(tail -n 3 "$work/inspect")"
    grep -qF 'head: 1 volumes' "$work/inspect" || fail "a payload too large: $program carries no head"
done

# In volumes: each program carries a head, its volumes go into OUT beside
# it, and the programs there check whole; without a volume they do not.
run_setup "in volumes" GAME="$work/game" VOLUME_SIZE=1M \
    PACK='--version 1.0.0 --stage-text Release --stage 3 --build 100'
[ "$rc" = 0 ] || fail "in volumes: exit $rc; stderr: $(tail -n 5 "$work/stderr")"
[ "$(LC_ALL=C ls "$out" | tr '\n' ' ')" = "VelmSetup-1.bin VelmSetup.exe velm-setup velm-setup-1.bin velm_assets.vpak " ] ||
    fail "in volumes: OUT holds $(ls -A "$out")"
for program in velm-setup VelmSetup.exe; do
    "$pack" inspect --key "$work/payload.key" "$out/$program" >"$work/inspect" ||
        fail "in volumes: $program does not check: $(tail -n 3 "$work/inspect")"
    grep -qF 'head: 1 volumes' "$work/inspect" || fail "in volumes: $program carries no head"
done
rm -f "$out/VelmSetup-1.bin"
"$pack" inspect --key "$work/payload.key" "$out/VelmSetup.exe" >"$work/inspect" &&
    fail "in volumes: VelmSetup.exe checks without its volume"
grep -qF "Payload volume missing: $out/VelmSetup-1.bin" "$work/inspect" ||
    fail "in volumes: the missing volume is not named: $(tail -n 2 "$work/inspect")"

# A payload of a few MiB in volumes of the least size, built into the test
# tree's own velm-setup, which installs the game from OUT.
if [ -n "$tree" ]; then
    mkdir -p "$work/large/data"
    head -c 3500000 /dev/urandom >"$work/large/data/world.pak"
    echo game >"$work/large/velm.exe"
    "$pack" payload --from "$work/large" --out "$work/large.bin" --key "$treeKey" --version 1.2.3 \
        --stage-text Beta --stage 2 --build 41 --no-uninstaller 2>/dev/null || fail "packing the large fixture"
    run_setup "PAYLOAD in volumes of 1M" PAYLOAD="$work/large.bin" VOLUME_SIZE=1M PAYLOAD_KEY="$treeKey" \
        STUB_NATIVE_TREE="$tree"
    [ "$rc" = 0 ] || fail "PAYLOAD in volumes: exit $rc; stderr: $(tail -n 5 "$work/stderr")"
    [ "$(LC_ALL=C ls "$out" | tr '\n' ' ')" = "VelmSetup-1.bin VelmSetup-2.bin VelmSetup-3.bin VelmSetup-4.bin VelmSetup.exe velm-setup velm_assets.vpak " ] ||
        fail "PAYLOAD in volumes: OUT holds $(ls -A "$out")"
    expect_split_volumes "PAYLOAD in volumes" "$work/large.bin" 4
    tail -n 1 "$work/stdout" | grep -qF "v1.2.3 Beta (Build 41), velm_assets.vpak beside them, and 4 payload volumes" ||
        fail "PAYLOAD in volumes: last line '$(tail -n 1 "$work/stdout")'"
    (
        export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
        export XDG_DESKTOP_DIR="$work/home/Desktop" VELM_DRIVE_C="$work/drive_c"
        mkdir -p "$XDG_DESKTOP_DIR" "$VELM_DRIVE_C"
        timeout 300 "$out/velm-setup" --install 'C:\Games\Velm' --silent --no-shortcuts --no-uninst \
            >"$work/install.out" 2>"$work/install.err"
    ) || fail "PAYLOAD in volumes: the install failed: $(cat "$work/install.out" "$work/install.err" | tail -n 5)"
    grep -qxF '[VelmSetup] Installed Velm v1.2.3 Beta (Build 41) to C:\Games\Velm' "$work/install.out" ||
        fail "PAYLOAD in volumes: the install says '$(cat "$work/install.out")'"
    diff -r -x velm_version.txt "$work/large" "$work/drive_c/Games/Velm" >"$work/diff" 2>&1 ||
        fail "PAYLOAD in volumes: the installed files differ: $(head -n 5 "$work/diff")"
    # Without a volume the program refuses, naming it.
    rm "$out/VelmSetup-3.bin"
    (
        export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
        export XDG_DESKTOP_DIR="$work/home/Desktop" VELM_DRIVE_C="$work/drive_c"
        timeout 300 "$out/velm-setup" --install 'C:\Games\Other' --silent --no-shortcuts --no-uninst \
            >"$work/install.out" 2>"$work/install.err"
    ) && fail "PAYLOAD in volumes: installed without VelmSetup-3.bin"
    grep -qF "Payload volume missing: " "$work/install.err" && grep -qF 'VelmSetup-3.bin' "$work/install.err" ||
        fail "PAYLOAD in volumes: the missing volume is not named: $(cat "$work/install.err")"
fi

# A good run: PACK's quoted stage text is one word; OUT gets the programs,
# each carrying the payload, and both builds the payload's release.
run_setup "a good run" GAME="$work/game" \
    PACK='--version 1.0.0 --stage-text "Early Access" --stage 3 --build 100 --server '"'"'assets/*'"'"
[ "$rc" = 0 ] || fail "a good run: exit $rc; stderr: $(tail -n 5 "$work/stderr")"
[ "$(ls "$out")" = "$(printf 'VelmSetup.exe\nvelm-setup\nvelm_assets.vpak')" ] || fail "a good run: OUT holds $(ls -A "$out")"
for program in velm-setup VelmSetup.exe; do
    "$pack" inspect --key "$work/payload.key" "$out/$program" >"$work/inspect" ||
        fail "a good run: $program does not check: $(tail -n 1 "$work/inspect")"
    grep -qF 'stage 3 "Early Access", build 100' "$work/inspect" || fail "a good run: $program's release"
    grep -qE '^ +[0-9]+ +assets/theme\.ogg +server ' "$work/inspect" || fail "a good run: the quoted glob was lost"
done
for arg in -DVELM_RELEASE_VERSION=1.0.0 '-DVELM_RELEASE_STAGE=Early Access' -DVELM_RELEASE_BUILD=100; do
    for build in setup-windows setup-native; do
        grep -qxF -- "$arg" "$root/build/$build/configure.args" || fail "a good run: build/$build lacks '$arg'"
    done
done
tail -n 1 "$work/stdout" | grep -qF "VelmSetup.exe (Windows x64) of v1.0.0 Early Access (Build 100)" ||
    fail "a good run: last line '$(tail -n 1 "$work/stdout")'"

[ "$failures" = 0 ] && echo "setup script: ok"
exit "$failures"
