#!/bin/sh
# velm-pack end to end: the demo tree packed (the same bytes twice) and
# inspected; make_demo_game's studio game; damaged payloads, wrong and bad
# keys, refused trees; patches from a base in each of its forms; a built
# program checked by the payload it carries; data packages and asset files
# packed and inspected through the setup program's package reader, damaged
# or under the wrong key; the usage errors and exit codes.
#   velm_pack_cli_test.sh <velm-pack> <make_demo_game> <velm-setup> <its payload key file>
set -u
pack=$1
demo=$2
program=$3
programKey=$4
work=$(mktemp -d /tmp/velm-pack-cli.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

run() { # args... -> $work/stdout, $work/stderr, $rc
    "$@" >"$work/stdout" 2>"$work/stderr"
    rc=$?
}
expect_rc() { # want what
    [ "$rc" = "$1" ] || fail "$2: exit $rc, want $1; stderr: $(head -c 400 "$work/stderr")"
}
expect_err() { # text what
    grep -qF -- "$1" "$work/stderr" || fail "$2: stderr lacks '$1': $(head -c 400 "$work/stderr")"
}
expect_out() { # text what
    grep -qF -- "$1" "$work/stdout" || fail "$2: stdout lacks '$1'"
}
no_key_in() { # file what
    grep -qiF -- "$key_hex" "$1" && fail "$2 shows the key"
    grep -qiF -- "$other_hex" "$1" && fail "$2 shows the other key"
    return 0
}

hex_key() { od -An -tx1 -N32 /dev/urandom | tr -d ' \n'; }
key_hex=$(hex_key)
other_hex=$(hex_key)
printf '%s\n' "$key_hex" >"$work/key"
printf '  %s  \n' "$other_hex" >"$work/other.key"

# The demo tree, twice: the same bytes each run.
run "$demo" "$work/game"
expect_rc 0 "make_demo_game"
(cd "$work/game" && find . -type f | sort | xargs sha256sum) >"$work/first.sums"
run "$demo" "$work/game"
expect_rc 0 "make_demo_game again"
(cd "$work/game" && find . -type f | sort | xargs sha256sum) >"$work/second.sums"
cmp -s "$work/first.sums" "$work/second.sums" || fail "make_demo_game is not deterministic"
files=$(find "$work/game" -type f | wc -l)
[ -e "$work/game/VelmUninstall.exe" ] && fail "the demo tree brings its own uninstaller"
for name in velm.exe VelmLauncher.exe velm_server.exe README.md VERSION.txt \
    assets/props/woodland_tree assets/props assets/trees assets/audio assets/enemies assets/food \
    assets/wardrobe assets/ui/fonts assets/ui assets/prefabs; do
    [ -e "$work/game/$name" ] || fail "demo tree lacks $name"
done
[ "$(cat "$work/game/VERSION.txt")" = "0.2.17 Pre-Alpha (Build 27)" ] || fail "VERSION.txt"
[ "$(head -c 2 "$work/game/velm.exe")" = "MZ" ] || fail "velm.exe does not start with MZ"
mkdir -p "$work/foreign" && echo keep >"$work/foreign/notes.txt"
run "$demo" "$work/foreign"
expect_rc 1 "make_demo_game into a foreign folder"
[ "$(cat "$work/foreign/notes.txt")" = keep ] && [ "$(ls "$work/foreign")" = notes.txt ] ||
    fail "make_demo_game touched a foreign folder"

# The studio game at its least size: exactly the bytes asked, the pack three
# quarters of them, 3,000 small files in nested folders, random where it
# should be, the same bytes twice; another size in the same folder leaves
# no medium file of other sizes; bad sizes are refused.
sums() { (cd "$1" && find . -type f | LC_ALL=C sort | xargs sha256sum); }
run "$demo" "$work/studio" --studio 80M
expect_rc 0 "make_demo_game --studio 80M"
expect_out "3007 files in 152 folders, 83886080 bytes, the largest 62914560" "--studio 80M"
sums "$work/studio" >"$work/studio.sums"
[ "$(stat -c %s "$work/studio/paks/world.pak")" = 62914560 ] || fail "--studio 80M: the pack is not 60 MiB"
[ "$(find "$work/studio" -type f -size -300k | wc -l)" -ge 3000 ] || fail "--studio 80M: fewer than 3,000 small files"
[ "$(find "$work/studio" -mindepth 4 -type d | wc -l)" -gt 0 ] || fail "--studio 80M: no nested folders"
[ "$(head -c 1048576 "$work/studio/paks/world.pak" | gzip -1 | wc -c)" -gt 1048576 ] ||
    fail "--studio 80M: the pack compresses"
echo stale >"$work/studio/paks/textures_1.pak" # a medium file of a larger game
run "$demo" "$work/studio" --studio 64M
expect_rc 0 "make_demo_game --studio 64M over the 80M game"
expect_out "3007 files in 152 folders, 67108864 bytes" "--studio 64M"
[ "$(find "$work/studio" -type f | wc -l)" = 3007 ] || fail "--studio 64M: files of other sizes stayed"
run "$demo" "$work/studio" --studio 80M
expect_rc 0 "make_demo_game --studio 80M again"
sums "$work/studio" | cmp -s - "$work/studio.sums" || fail "make_demo_game --studio is not deterministic"
rm -rf "$work/studio"
for size in 63M 1X 6GB -5M 2000G ''; do
    run "$demo" "$work/studio" --studio "$size"
    expect_rc 2 "make_demo_game --studio '$size'"
    expect_err "make_demo_game: --studio $size: the size is" "--studio '$size'"
done
run "$demo" "$work/studio" --studio 64M --large
expect_rc 2 "make_demo_game --studio with --large"
[ -e "$work/studio" ] && fail "a refused --studio wrote $work/studio"

# Pack and inspect.
payload="$work/out/velm_payload.bin"
mkdir -p "$work/out"
pack_with() { # version stage-text stage build [more args...]
    v=$1 t=$2 s=$3 b=$4
    shift 4
    run "$pack" payload --from "$work/game" --out "$payload" --key "$work/key" --version "$v" --stage-text "$t" \
        --stage "$s" --build "$b" "$@"
}
pack_with 0.2.17 Pre-Alpha 0 27 --target linux
expect_rc 0 "payload"
files=$((files + 1)) # our uninstaller
expect_err "velm-pack: uninstaller \"$(cd "$(dirname "$pack")" && pwd)/velm-uninstall\" packed as VelmUninstall.exe" "payload"
expect_err "velm-pack: $files files, " "payload summary"
expect_err "server bytes -> $payload (" "payload summary"
[ -s "$payload" ] || fail "no payload written"
[ "$(ls "$work/out")" = velm_payload.bin ] || fail "leftovers beside the payload: $(ls "$work/out")"
no_key_in "$work/stderr" "payload"

run "$pack" inspect --key "$work/key" "$payload"
expect_rc 0 "inspect"
expect_out "payload OK: $files entries" "inspect"
expect_out "digest: ok" "inspect"
grep -E '^ +[0-9]+ +velm_server\.exe +server ' "$work/stdout" >/dev/null || fail "velm_server.exe is not the server"
grep -E '^ +[0-9]+ +velm\.exe +client ' "$work/stdout" >/dev/null || fail "velm.exe is not a client file"
[ "$(grep -cE ' ok$' "$work/stdout")" = "$files" ] || fail "not every entry verified"
no_key_in "$work/stdout" "inspect"
no_key_in "$work/stderr" "inspect"

# The same tree and key give the same payload, byte for byte; the nonce
# comes from the key and the archive, so another key gives another.
cp "$payload" "$work/first.bin"
pack_with 0.2.17 Pre-Alpha 0 27 --target linux
expect_rc 0 "payload again"
cmp -s "$payload" "$work/first.bin" || fail "two payloads of the same tree differ"
run "$pack" payload --from "$work/game" --out "$work/other-key.bin" --key "$work/other.key" --version 0.2.17 \
    --stage-text Pre-Alpha --stage 0 --build 27 --target linux
expect_rc 0 "payload under the other key"
[ "$(od -An -tx1 -j16 -N12 "$payload")" != "$(od -An -tx1 -j16 -N12 "$work/other-key.bin")" ] ||
    fail "two keys gave one nonce"
rm -f "$work/first.bin" "$work/other-key.bin"

# Volumes: the same payload as a head (its envelope header) at --out and
# volumes of 1 MiB beside it that hold its enciphered archive; old volumes
# of that name past the new count go, other names stay.
mkdir -p "$work/vol"
head="$work/vol/velm_payload.bin"
: >"$work/vol/velm_payload-99.bin"
: >"$work/vol/velm_payload-099.bin"
pack_volumes() { # volume-size [more args...]
    v=$1
    shift
    run "$pack" payload --from "$work/game" --out "$head" --key "$work/key" --version 0.2.17 \
        --stage-text Pre-Alpha --stage 0 --build 27 --target linux --volume-size "$v" "$@"
}
expect_volumes() { # volume-bytes what: checks the head and volumes against $payload
    archive=$(($(stat -c %s "$payload") - 68))
    count=$(((archive + $1 - 1) / $1))
    expect_err "-> $head (head, 132 bytes) and $count volumes velm_payload-1.bin .. velm_payload-$count.bin ($archive bytes)" "$2"
    [ "$(head -c 8 "$head")" = VELMVOL1 ] || fail "$2: the head does not start with VELMVOL1"
    [ "$(od -An -tu4 -j8 -N4 "$head" | tr -d ' ')" = "$count" ] || fail "$2: volumeCount"
    head -c 68 "$payload" >"$work/envelope-header"
    tail -c +65 "$head" | cmp -s - "$work/envelope-header" || fail "$2: the head does not hold the envelope's header"
    : >"$work/joined"
    n=1
    while [ "$n" -le "$count" ]; do
        want=$1
        [ "$n" = "$count" ] && want=$((archive - (count - 1) * $1))
        [ "$(stat -c %s "$work/vol/velm_payload-$n.bin")" = "$want" ] || fail "$2: volume $n is not $want bytes"
        cat "$work/vol/velm_payload-$n.bin" >>"$work/joined"
        n=$((n + 1))
    done
    tail -c +69 "$payload" | cmp -s - "$work/joined" || fail "$2: the volumes do not hold the enciphered archive"
    [ -e "$work/vol/velm_payload-$n.bin" ] && fail "$2: volume $n is left from before"
    return 0
}
pack_volumes 1M
expect_rc 0 "payload in volumes of 1M"
expect_volumes 1048576 "volumes of 1M"
[ -e "$work/vol/velm_payload-99.bin" ] && fail "an old volume 99 is left"
[ -e "$work/vol/velm_payload-099.bin" ] || fail "velm_payload-099.bin, not a volume, was removed"
pack_volumes 2M
expect_rc 0 "payload in volumes of 2M"
expect_volumes 2097152 "volumes of 2M"
# Version 2 asked for: the envelope header says so, the volumes as before.
pack_volumes 1536K --format 2
expect_rc 0 "payload in version 2"
expect_err "bytes), archive version 2" "payload in version 2"
[ "$(od -An -tu4 -j72 -N4 "$head" | tr -d ' ')" = 2 ] || fail "version 2: the envelope's formatVersion"
[ "$(od -An -tu4 -j132 -N4 "$head" | tr -d ' ')" = 4194304 ] || fail "version 2: the block size"
# inspect and manifest read the volumes beside the head as the setup
# program does, each a regular file: one missing, or a link, a FIFO or a
# folder in its place, is named at once (a FIFO is never waited on).
run timeout 60 "$pack" inspect --key "$work/key" "$head"
expect_rc 0 "inspect the head"
expect_out "payload OK: $files entries" "inspect the head"
mv "$work/vol/velm_payload-2.bin" "$work/volume-2"
for what in missing link fifo folder; do
    volume2="$work/vol/velm_payload-2.bin"
    text="Payload volume is not a regular file: $volume2"
    case $what in
    missing) text="Payload volume missing: $volume2" ;;
    link) ln -s "$work/volume-2" "$volume2" ;;
    fifo) mkfifo "$volume2" ;;
    folder) mkdir "$volume2" ;;
    esac
    run timeout 20 "$pack" inspect --key "$work/key" "$head"
    expect_rc 1 "inspect, volume 2 $what"
    expect_out "payload FAILED: $text" "inspect, volume 2 $what"
    run timeout 20 "$pack" manifest --key "$work/key" "$head"
    expect_rc 1 "manifest, volume 2 $what"
    expect_err "velm-pack: $head: $text" "manifest, volume 2 $what"
    rm -rf "$volume2"
done
mv "$work/volume-2" "$work/vol/velm_payload-2.bin"
# Refused: volumes under 1 MiB, other sizes and formats, a base name that
# cannot be one, more than 999 volumes; nothing written.
for bad in "--volume-size 1048575|2|--volume-size takes a number of bytes of at least 1048576" \
    "--volume-size 1X|2|--volume-size takes" "--volume-size 99999999999999999999|2|--volume-size takes" \
    "--format 3|2|--format takes 1 or 2" "--format 0|2|--format takes 1 or 2"; do
    args=${bad%%|*} rest=${bad#*|}
    # shellcheck disable=SC2086
    run "$pack" payload --from "$work/game" --out "$work/vol/x.bin" --key "$work/key" --version 0.2.17 \
        --stage-text Pre-Alpha --stage 0 --build 27 --target linux $args
    expect_rc "${rest%%|*}" "payload $args"
    expect_err "${rest#*|}" "payload $args"
done
run "$pack" payload --from "$work/game" --out "$work/vol/velm payload.bin" --key "$work/key" --version 0.2.17 \
    --stage-text Pre-Alpha --stage 0 --build 27 --target linux --volume-size 1M
expect_rc 1 "volumes with a space in the base name"
expect_err "the volumes' base name \"velm payload\"" "volumes with a space in the base name"
mkdir -p "$work/sparse"
truncate -s 1000M "$work/sparse/world.pak"
run "$pack" payload --from "$work/sparse" --out "$head" --key "$work/key" --version 0.2.17 \
    --stage-text Pre-Alpha --stage 0 --build 27 --no-uninstaller --volume-size 1M
expect_rc 1 "1000 volumes"
expect_err "could number 1001 for this game (at most 999)" "1000 volumes"
expect_volumes_left=$(ls "$work/vol" | tr '\n' ' ')
[ "$expect_volumes_left" = "velm_payload-099.bin velm_payload-1.bin velm_payload-2.bin velm_payload.bin " ] ||
    fail "refused runs changed the volumes: $expect_volumes_left"
rm -rf "$work/vol" "$work/sparse" "$work/joined" "$work/envelope-header"
# velm-pack volumes: the payload in one file, written as a head and volumes
# after the fact, its enciphered bytes as they are; refusals exit 1 and
# usage errors 2, writing nothing.
mkdir -p "$work/split"
run "$pack" volumes --in "$payload" --out "$work/split/VelmSetup.bin" --volume-size 2M --key "$work/key"
expect_rc 0 "volumes of 2M"
archive=$(($(stat -c %s "$payload") - 68))
count=$(((archive + 2097151) / 2097152))
expect_err "velm-pack: $payload (version 1) -> $work/split/VelmSetup.bin (head, 132 bytes) and $count volumes VelmSetup-1.bin .. VelmSetup-$count.bin ($archive bytes)" "volumes of 2M"
n=1
: >"$work/joined"
while [ "$n" -le "$count" ]; do cat "$work/split/VelmSetup-$n.bin" >>"$work/joined"; n=$((n + 1)); done
tail -c +69 "$payload" | cmp -s - "$work/joined" || fail "volumes of 2M: the volumes do not hold the enciphered archive"
tail -c +65 "$work/split/VelmSetup.bin" >"$work/envelope-header"
head -c 68 "$payload" | cmp -s - "$work/envelope-header" || fail "volumes of 2M: the head does not hold the envelope's header"
run "$pack" inspect --key "$work/key" "$work/split/VelmSetup.bin"
expect_rc 0 "inspect the split head"
expect_out "payload OK: $files entries" "inspect the split head"
split_before=$(ls "$work/split" | tr '\n' ' ')
for bad in "--volume-size 1K --key $work/key|2|--volume-size takes a number of bytes of at least 1048576" \
    "--volume-size 1M|2|option --key is required" \
    "--volume-size 1M --key $work/other.key|1|does not open under this key: a wrong key or a damaged payload"; do
    args=${bad%%|*} rest=${bad#*|}
    # shellcheck disable=SC2086
    run "$pack" volumes --in "$payload" --out "$work/split/VelmSetup.bin" $args
    expect_rc "${rest%%|*}" "volumes $args"
    expect_err "${rest#*|}" "volumes $args"
done
run "$pack" volumes --in "$work/split/VelmSetup.bin" --out "$work/split/Again.bin" --volume-size 1M --key "$work/key"
expect_rc 1 "volumes of a head"
expect_err "is a volume head, not a payload envelope" "volumes of a head"
[ "$(ls "$work/split" | tr '\n' ' ')" = "$split_before" ] || fail "refused splits changed $work/split: $(ls "$work/split")"
run "$pack" volumes --help
expect_rc 0 "volumes --help"
expect_out "usage: velm-pack volumes --in <payload file>" "volumes --help"
rm -rf "$work/split"

# A flipped byte in the enciphered archive, and a cut file.
size=$(stat -c %s "$payload")
cp "$payload" "$work/flipped.bin"
printf '\377' | dd of="$work/flipped.bin" bs=1 seek=$((size / 2)) conv=notrunc status=none
cmp -s "$payload" "$work/flipped.bin" && printf '\000' | dd of="$work/flipped.bin" bs=1 seek=$((size / 2)) conv=notrunc status=none
run "$pack" inspect --key "$work/key" "$work/flipped.bin"
[ "$rc" != 0 ] || fail "inspect passed a flipped byte"
expect_out "payload FAILED: the digest does not match" "flipped byte"
head -c $((size - 1)) "$payload" >"$work/cut.bin"
run "$pack" inspect --key "$work/key" "$work/cut.bin"
[ "$rc" != 0 ] || fail "inspect passed a cut payload"
expect_out "payloadSize" "cut payload"
printf 'VELMEPK2' | dd of="$work/flipped.bin" bs=1 seek=0 conv=notrunc status=none
run "$pack" inspect --key "$work/key" "$work/flipped.bin"
[ "$rc" != 0 ] || fail "inspect passed a wrong magic"
expect_out "envelope magic" "wrong magic"

# The wrong key.
run "$pack" inspect --key "$work/other.key" "$payload"
[ "$rc" != 0 ] || fail "inspect passed the wrong key"
expect_out "payload FAILED: the digest does not match" "wrong key"
no_key_in "$work/stdout" "inspect with the wrong key"

# A patch from a base given as a payload in one file, as a head with its
# volumes and as a program carrying it: the same base, so the same patch,
# byte for byte (the pages of a mapped base are let go as it is read, which
# must change nothing read). A file that holds no payload is refused, and
# nothing is written.
mkdir -p "$work/patch"
cp -a "$work/game" "$work/game2"
printf 'changed\n' | dd of="$work/game2/README.md" bs=1 seek=10 conv=notrunc status=none
printf 'new\n' >"$work/game2/added.txt"
rm "$work/game2/VERSION.txt"
run "$pack" payload --from "$work/game" --out "$work/patch/base.bin" --key "$work/key" --version 0.2.17 \
    --stage-text Pre-Alpha --stage 0 --build 27 --target linux
expect_rc 0 "the patch's base"
run "$pack" volumes --in "$work/patch/base.bin" --out "$work/patch/velm-setup" --volume-size 1M --key "$work/key"
expect_rc 0 "the patch's base as volumes"
mv "$work/patch/velm-setup" "$work/patch/head.bin"
cp "$program" "$work/patch/velm-setup"
objcopy --update-section .velm_rcdata_201="$work/patch/head.bin" "$work/patch/velm-setup" 2>/dev/null ||
    fail "objcopy could not put the head in a program"
patch_from() { # base name
    run "$pack" payload --from "$work/game2" --out "$work/patch/$2.patch" --key "$work/key" --version 0.2.18 \
        --stage-text Pre-Alpha --stage 0 --build 28 --target linux --base "$1"
}
for form in base.bin head.bin velm-setup; do
    patch_from "$work/patch/$form" "$form"
    expect_rc 0 "a patch from $form"
    expect_err "velm-pack: patch of $files files (" "a patch from $form"
    expect_err "1 added, 0 replaced, 1 delta; 1 dropped)" "a patch from $form"
    cmp -s "$work/patch/base.bin.patch" "$work/patch/$form.patch" || fail "the patch from $form differs"
done
run "$pack" inspect --key "$work/key" "$work/patch/base.bin.patch"
expect_rc 0 "inspect the patch"
for left in "$work"/patch/*.base-*; do [ -e "$left" ] && fail "an unpacked base is left: $left"; done
patch_from "$work/game2/README.md" refused
expect_rc 1 "a patch from a file that is no payload"
expect_err "is not a payload that opens under this key" "a patch from a file that is no payload"
[ -e "$work/patch/refused.patch" ] && fail "a refused patch was written"
rm -rf "$work/patch" "$work/game2"

# A built program, checked by the payload it carries, also stripped; the
# release it names; a program without a payload; the wrong key.
run "$pack" inspect --key "$programKey" "$program"
expect_rc 0 "inspect the program"
expect_out "program: Linux, section .velm_rcdata_201 at offset " "inspect the program"
expect_out "payload OK: " "inspect the program"
strip -o "$work/stripped-setup" "$program"
run "$pack" inspect --key "$programKey" "$work/stripped-setup"
expect_rc 0 "inspect the stripped program"
expect_out "payload OK: " "inspect the stripped program"
run "$pack" manifest --key "$programKey" "$work/stripped-setup"
expect_rc 0 "manifest of the program"
[ "$(cat "$work/stdout")" = "$(printf 'version=0.2.17\nstage=Pre-Alpha\nbuild=27')" ] ||
    fail "manifest of the program: '$(cat "$work/stdout")'"
run "$pack" inspect --key "$work/key" "$program"
expect_rc 1 "inspect the program under another key"
expect_out "payload FAILED: the digest does not match" "inspect the program under another key"
run "$pack" manifest --key "$work/key" "$program"
expect_rc 1 "manifest under another key"
expect_err "does not open under this key" "manifest under another key"
[ ! -s "$work/stdout" ] || fail "manifest under another key printed '$(cat "$work/stdout")'"
run "$pack" inspect --key "$programKey" "$pack"
expect_rc 1 "inspect a program without a payload"
expect_out "program FAILED: the program has no section .velm_rcdata_201 (no payload)" "a program without a payload"
head -c 100 "$program" >"$work/cut-setup"
run "$pack" inspect --key "$programKey" "$work/cut-setup"
expect_rc 1 "inspect a cut program"
expect_out "program FAILED: the section headers run past the end of the file" "a cut program"
run "$pack" manifest --key "$work/key" "$payload"
expect_rc 0 "manifest of a payload"
expect_out "stage=Pre-Alpha" "manifest of a payload"

# Bad key files: a clear error naming the file, exit 1, nothing written.
printf '%s\n' "$key_hex" | cut -c 2- >"$work/short.key"
printf 'zz%s\n' "$(printf '%s' "$key_hex" | cut -c 3-)" >"$work/nothex.key"
for bad in short.key nothex.key; do
    run "$pack" payload --from "$work/game" --out "$work/out/bad.bin" --key "$work/$bad" --version 0.2.17 \
        --stage-text Pre-Alpha --stage 0 --build 27
    expect_rc 1 "payload with $bad"
    [ "$(cat "$work/stderr")" = "velm-pack: key file $work/$bad must hold 64 hexadecimal characters" ] ||
        fail "payload with $bad: '$(cat "$work/stderr")'"
    [ ! -e "$work/out/bad.bin" ] || fail "payload with $bad wrote a file"
    run "$pack" inspect --key "$work/$bad" "$payload"
    expect_rc 1 "inspect with $bad"
    expect_err "key file $work/$bad must hold 64 hexadecimal characters" "inspect with $bad"
done
run "$pack" inspect --key "$work/missing.key" "$payload"
expect_rc 1 "inspect with a missing key file"
expect_err "$work/missing.key" "inspect with a missing key file"

# Inputs that are no regular file are refused at once, named for what they
# are, and never read: a FIFO (whose open would wait for a writer for ever),
# a device, a folder - as the file to inspect or to read the manifest of, a
# key file, an asset's source, an uninstaller; and as the game folder,
# anything but a folder. The limit turns a wait into a failure.
mkfifo "$work/pipe"
mkdir -p "$work/a-folder"
while IFS='|' read -r what input kind; do
    for command in inspect manifest; do
        run timeout 20 "$pack" $command --key "$work/key" "$input"
        expect_rc 1 "$command of $what"
        expect_err "velm-pack: $input is $kind, not a regular file" "$command of $what"
        [ ! -s "$work/stdout" ] || fail "$command of $what printed '$(head -c 200 "$work/stdout")'"
    done
    run timeout 20 "$pack" inspect --key "$input" "$payload"
    expect_rc 1 "a key file that is $what"
    expect_err "velm-pack: key file $input is $kind, not a regular file" "a key file that is $what"
    run timeout 20 "$pack" asset --in "$input" --out "$work/out/x.asset" --key "$work/key"
    expect_rc 1 "asset of $what"
    expect_err "velm-pack: $input is $kind, not a regular file" "asset of $what"
    run timeout 20 "$pack" payload --from "$work/game" --out "$work/out/x.bin" --key "$work/key" --version 1.0 \
        --stage-text Beta --stage 2 --build 3 --uninstaller "$input"
    expect_rc 1 "an uninstaller that is $what"
    expect_err "the uninstaller \"$input\" is $kind, not a regular file" "an uninstaller that is $what"
done <<CASES
a FIFO|$work/pipe|a FIFO (named pipe)
a character device|/dev/null|a character device
a folder|$work/a-folder|a folder
CASES
run timeout 20 "$pack" payload --from "$work/pipe" --out "$work/out/x.bin" --key "$work/key" --version 1.0 \
    --stage-text Beta --stage 2 --build 3 --no-uninstaller
expect_rc 1 "a game folder that is a FIFO"
expect_err "velm-pack: $work/pipe is a FIFO (named pipe), not a folder" "a game folder that is a FIFO"
[ "$(ls "$work/out")" = velm_payload.bin ] || fail "refused inputs left files: $(ls "$work/out")"
rm -rf "$work/pipe" "$work/a-folder"

# Trees it refuses: the file is named, exit 1, the old payload is untouched.
cp "$payload" "$work/before.bin"
mkdir -p "$work/bad-game/assets"
echo x >"$work/bad-game/assets/ok.txt"
echo x >"$work/bad-game/assets/bad:name.txt"
run "$pack" payload --from "$work/bad-game" --out "$payload" --key "$work/key" --version 0.2.17 \
    --stage-text Pre-Alpha --stage 0 --build 27
expect_rc 1 "unsafe name"
expect_err '"assets/bad:name.txt"' "unsafe name"
rm "$work/bad-game/assets/bad:name.txt"
ln -s ok.txt "$work/bad-game/assets/link.txt"
run "$pack" payload --from "$work/bad-game" --out "$payload" --key "$work/key" --version 0.2.17 \
    --stage-text Pre-Alpha --stage 0 --build 27
expect_rc 1 "symbolic link"
expect_err "link.txt\" is a symbolic link" "symbolic link"
cmp -s "$payload" "$work/before.bin" || fail "a refused run changed the old payload"
[ "$(ls "$work/out")" = velm_payload.bin ] || fail "a refused run left files: $(ls "$work/out")"
run "$pack" payload --from "$work/game" --out "$work/game/payload.bin" --key "$work/key" --version 0.2.17 \
    --stage-text Pre-Alpha --stage 0 --build 27
expect_rc 1 "payload inside the game folder"

# Server globs reach the archive (a small tree: inspect decodes everything).
mkdir -p "$work/small/assets/audio" "$work/small/bin"
echo music >"$work/small/assets/audio/theme.ogg"
echo server >"$work/small/bin/velm_server.exe"
echo game >"$work/small/velm.exe"
run "$pack" payload --from "$work/small" --out "$work/out/small.bin" --key "$work/key" --version 1.0 \
    --stage-text Beta --stage 2 --build 3 --server 'assets/audio/*' --server velm_server.exe --no-uninstaller
expect_rc 0 "payload with server globs"
expect_err "velm-pack: 3 files, 5 client + 13 server bytes -> $work/out/small.bin (" "payload with server globs"
run "$pack" inspect --key "$work/key" "$work/out/small.bin"
expect_rc 0 "inspect with server globs"
for name in assets/audio/theme.ogg bin/velm_server.exe; do
    grep -E "^ +[0-9]+ +$name +server " "$work/stdout" >/dev/null || fail "--server glob not applied to $name"
done
grep -E '^ +[0-9]+ +velm\.exe +client ' "$work/stdout" >/dev/null || fail "velm.exe is not a client file"
expect_out 'stage 2 "Beta", build 3' "inspect with server globs"
rm "$work/out/small.bin"

# The uninstaller: ours for the target unless the tree brings its own;
# --uninstaller replaces it, --no-uninstaller leaves ours out.
printf 'ours\n' >"$work/our-uninstaller"
printf 'the studio one\n' >"$work/small/VelmUninstall.exe"
# uninstaller_cases <label>: reads "args|entries|size" lines (size: of
# VelmUninstall.exe in the archive, 0: none) and packs the small tree with each.
uninstaller_cases() {
    while IFS='|' read -r args entries size; do
        # shellcheck disable=SC2086
        run "$pack" payload --from "$work/small" --out "$work/out/small.bin" --key "$work/key" --version 1.0 \
            --stage-text Beta --stage 2 --build 3 $args
        expect_rc 0 "payload$1 $args"
        expect_err "velm-pack: $entries files," "payload$1 $args"
        run "$pack" inspect --key "$work/key" "$work/out/small.bin"
        expect_rc 0 "inspect payload$1 $args"
        if [ "$size" = 0 ]; then
            grep -q 'VelmUninstall.exe' "$work/stdout" && fail "payload$1 $args: holds an uninstaller"
        else
            grep -E "^ +[0-9]+ +VelmUninstall\.exe +client +[a-z]+ +$size " "$work/stdout" >/dev/null ||
                fail "payload$1 $args: VelmUninstall.exe is not the $size-byte one: $(grep VelmUninstall "$work/stdout")"
        fi
        [ "$size" = 15 ] && grep -q 'packed as VelmUninstall.exe' "$work/stderr" && fail "payload$1 $args: replaced"
    done
    return 0
}
uninstaller_cases "" <<CASES
--target windows|4|15
--target linux|4|15
--uninstaller $work/our-uninstaller|4|5
--no-uninstaller|4|15
CASES
rm "$work/small/VelmUninstall.exe"
uninstaller_cases " without its own" <<CASES
--target linux|4|$(stat -c %s "$(dirname "$pack")/velm-uninstall")
--uninstaller $work/our-uninstaller|4|5
--no-uninstaller|3|0
CASES
# shellcheck disable=SC2043
for bad in "--target macos|2|--target takes windows or linux" \
    "--uninstaller $work/missing|1|is not a regular file" \
    "--uninstaller $work/our-uninstaller --no-uninstaller|2|exclude each other"; do
    args=${bad%%|*} rest=${bad#*|}
    # shellcheck disable=SC2086
    run "$pack" payload --from "$work/small" --out "$work/out/bad.bin" --key "$work/key" --version 1.0 \
        --stage-text Beta --stage 2 --build 3 $args
    expect_rc "${rest%%|*}" "payload $args"
    expect_err "${rest#*|}" "payload $args"
    [ -e "$work/out/bad.bin" ] && fail "payload $args: wrote a payload"
done
rm -f "$work/out/small.bin"

# Data packages: a small tree under --prefix assets, then the demo game's
# assets folder as a game would ship it.
mkdir -p "$work/pkg/ui" "$work/pkg/bin"
cp "$work/game/README.md" "$work/pkg/readme.md"
head -c 20000 /dev/urandom >"$work/pkg/ui/noise.bin"
: >"$work/pkg/empty.txt"
echo tool >"$work/pkg/bin/tool.dat"
vpak="$work/out/velm_assets.vpak"
run "$pack" vpak --from "$work/pkg" --out "$vpak" --key "$work/key" --prefix assets
expect_rc 0 "vpak"
expect_err "velm-pack: 4 files, " "vpak summary"
expect_err "-> $vpak (" "vpak summary"
[ "$(ls "$work/out")" = "$(printf 'velm_assets.vpak\nvelm_payload.bin')" ] || fail "vpak leftovers: $(ls "$work/out")"
no_key_in "$work/stderr" "vpak"
run "$pack" inspect --key "$work/key" "$vpak"
expect_rc 0 "inspect vpak"
expect_out "package OK: 4 entries" "inspect vpak"
for name in assets/readme.md assets/ui/noise.bin assets/empty.txt assets/bin/tool.dat; do
    grep -E "^ +[0-9]+ +$name +" "$work/stdout" >/dev/null || fail "the package lacks $name"
done
[ "$(grep -cE '  ok$' "$work/stdout")" = 4 ] || fail "not every package entry verified"
no_key_in "$work/stdout" "inspect vpak"

# A flipped byte in the last entry's stored bytes, one in the index, the
# wrong key, a cut file.
size=$(stat -c %s "$vpak")
flip() { # file offset: inverts one byte
    b=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
    printf "\\$(printf '%03o' $((b ^ 255)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
cp "$vpak" "$work/flipped.vpak"
flip "$work/flipped.vpak" $((size - 3))
run "$pack" inspect --key "$work/key" "$work/flipped.vpak"
expect_rc 1 "inspect a package with a flipped data byte"
expect_out "package FAILED: 1 of 4 entries failed" "flipped data byte"
expect_out "decoding or CRC check failed" "flipped data byte"
cp "$vpak" "$work/flipped.vpak"
flip "$work/flipped.vpak" 40
run "$pack" inspect --key "$work/key" "$work/flipped.vpak"
expect_rc 1 "inspect a package with a flipped index byte"
expect_out "package FAILED: the index CRC does not match" "flipped index byte"
run "$pack" inspect --key "$work/other.key" "$vpak"
expect_rc 1 "inspect a package with the wrong key"
expect_out "package FAILED: the index CRC does not match" "package, wrong key"
no_key_in "$work/stdout" "inspect a package with the wrong key"
head -c $((size - 1)) "$vpak" >"$work/cut.vpak"
run "$pack" inspect --key "$work/key" "$work/cut.vpak"
expect_rc 1 "inspect a cut package"
expect_out "stored bytes run past the end" "cut package"

assets=$(find "$work/game/assets" -type f | wc -l)
run "$pack" vpak --from "$work/game/assets" --out "$work/out/demo.vpak" --key "$work/key" --prefix assets
expect_rc 0 "vpak of the demo assets"
run "$pack" inspect --key "$work/key" "$work/out/demo.vpak"
expect_rc 0 "inspect the demo assets package"
expect_out "package OK: $assets entries" "inspect the demo assets package"
rm "$work/out/demo.vpak"

# Names the reader would never find, and an output inside the folder:
# refused, the old package untouched, nothing left behind.
cp "$vpak" "$work/before.vpak"
run "$pack" vpak --from "$work/pkg" --out "$vpak" --key "$work/key"
expect_rc 1 "vpak with bin/ at the top"
expect_err '"bin/tool.dat": the name starts with "bin/"' "vpak with bin/ at the top"
mkdir -p "$work/mod/data/assets"
echo x >"$work/mod/data/assets/logo.png"
run "$pack" vpak --from "$work/mod" --out "$vpak" --key "$work/key"
expect_rc 1 "vpak with an assets folder below the top"
expect_err '"data/assets/logo.png": the name holds an assets folder below the top' "vpak, inner assets folder"
mkdir -p "$work/nested/assets"
echo x >"$work/nested/assets/x"
run "$pack" vpak --from "$work/nested" --out "$vpak" --key "$work/key" --prefix assets
expect_rc 1 "vpak with assets/assets/x"
expect_err 'velm-pack: cannot pack "assets/assets/x": the name holds an assets folder below the top; the reader looks a file up from its last "assets/" folder on and would never find it' "vpak, assets/assets/x"
run "$pack" vpak --from "$work/pkg" --out "$work/pkg/inside.vpak" --key "$work/key" --prefix assets
expect_rc 1 "vpak inside its folder"
expect_err "lies inside the folder" "vpak inside its folder"
[ ! -e "$work/pkg/inside.vpak" ] || fail "vpak wrote inside its folder"
run "$pack" vpak --from "$work/pkg" --out "$work/out/bad.vpak" --key "$work/short.key" --prefix assets
expect_rc 1 "vpak with a bad key file"
cmp -s "$vpak" "$work/before.vpak" || fail "a refused vpak changed the old package"
[ "$(ls "$work/out")" = "$(printf 'velm_assets.vpak\nvelm_payload.bin')" ] || fail "refused vpak runs left: $(ls "$work/out")"

# Single asset files.
asset="$work/out/readme.md"
run "$pack" asset --in "$work/game/README.md" --out "$asset" --key "$work/key"
expect_rc 0 "asset"
expect_err "-> $asset (" "asset summary"
no_key_in "$work/stderr" "asset"
[ "$(head -c 8 "$asset")" = 'DAROVI1!' ] || fail "the asset file does not start with DAROVI1!"
run "$pack" inspect --key "$work/key" "$asset"
expect_rc 0 "inspect asset"
expect_out "asset OK: $(stat -c %s "$work/game/README.md") bytes" "inspect asset"
cp "$asset" "$work/flipped.asset"
flip "$work/flipped.asset" 40
run "$pack" inspect --key "$work/key" "$work/flipped.asset"
expect_rc 1 "inspect an asset file with a flipped byte"
expect_out "asset FAILED: decoding or CRC check failed" "asset, flipped byte"
run "$pack" inspect --key "$work/other.key" "$asset"
expect_rc 1 "inspect an asset file with the wrong key"
expect_out "asset FAILED: " "asset, wrong key"
no_key_in "$work/stdout" "inspect an asset file with the wrong key"
run "$pack" asset --in "$work/missing.txt" --out "$work/out/missing.asset" --key "$work/key"
expect_rc 1 "asset of a missing file"
[ ! -e "$work/out/missing.asset" ] || fail "asset of a missing file wrote a file"
rm "$asset"


run "$pack" --help
expect_rc 0 "--help"
expect_out "usage: velm-pack <command>" "--help"
expect_out "  vpak " "--help"
expect_out "  asset " "--help"
for command in payload vpak asset inspect manifest; do
    run "$pack" $command --help
    expect_rc 0 "$command --help"
    expect_out "usage: velm-pack $command" "$command --help"
done
run "$pack" frobnicate
expect_rc 2 "unknown command"
expect_err "unknown command 'frobnicate'" "unknown command"
run "$pack"
expect_rc 2 "no command"
pack_with 0.2.17 Pre-Alpha 0 27 --frob
expect_rc 2 "unknown option"
expect_err "unknown option '--frob'" "unknown option"
run "$pack" payload --from "$work/game" --out
expect_rc 2 "missing value"
expect_err "option --out needs a value" "missing value"
run "$pack" payload --from "$work/game" --out "$payload" --key "$work/key" --version 0.2.17 --stage 0 --build 27
expect_rc 2 "missing option"
expect_err "--stage-text is required" "missing option"
pack_with 0.2.17 Pre-Alpha 0 27 --stage 1
expect_rc 2 "--stage given twice"
expect_err "option --stage given twice" "--stage given twice"
pack_with 12345678901234567890123456789012 Pre-Alpha 0 27
expect_rc 2 "a version text of 32 bytes"
expect_err "must be under 32" "a version text of 32 bytes"
pack_with 0.2.17 123456789012345678901234 0 27
expect_rc 2 "a stage text of 24 bytes"
expect_err "must be under 24" "a stage text of 24 bytes"
for value in 4 -1 x ""; do
    pack_with 0.2.17 Pre-Alpha "$value" 27
    expect_rc 2 "--stage '$value'"
done
for value in -1 4294967296 27x ""; do
    pack_with 0.2.17 Pre-Alpha 0 "$value"
    expect_rc 2 "--build '$value'"
done
cmp -s "$payload" "$work/before.bin" || fail "usage errors changed the payload"
run "$pack" vpak --from "$work/pkg" --out "$work/out/x.vpak"
expect_rc 2 "vpak without --key"
expect_err "option --key is required" "vpak without --key"
run "$pack" vpak --from "$work/pkg" --from "$work/pkg" --out "$work/out/x.vpak" --key "$work/key"
expect_rc 2 "vpak with --from twice"
expect_err "option --from given twice" "vpak with --from twice"
run "$pack" asset --in "$work/game/README.md" --out "$work/out/x" --key "$work/key" --prefix assets
expect_rc 2 "asset with --prefix"
expect_err "unknown option '--prefix'" "asset with --prefix"
run "$pack" asset --in "$work/game/README.md" --out
expect_rc 2 "asset, missing value"
expect_err "option --out needs a value" "asset, missing value"
[ "$(ls "$work/out")" = "$(printf 'velm_assets.vpak\nvelm_payload.bin')" ] || fail "usage errors wrote: $(ls "$work/out")"
run "$pack" inspect "$payload"
expect_rc 2 "inspect without --key"
run "$pack" inspect --key "$work/key" "$payload" "$payload"
expect_rc 2 "inspect with two payloads"

[ "$failures" = 0 ] && echo "velm-pack cli: ok"
exit "$failures"
