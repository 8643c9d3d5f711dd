#!/bin/sh
# A game in volumes beside the setup program: the program carries the head,
# and with it the digest (version 1) or the block table's digest (version 2)
# that binds every byte of the volumes. Under Wine the program is signed
# first (scripts/sign.sh, a throwaway certificate) and its signature
# checked: the signature covers the head, not the volumes. For each version:
# the volumes as packed install every file exact; then each change to them
# (a byte of the first, a middle or the last volume, a byte of the head's
# digest or block table, a volume cut by a byte, two volumes of one size
# swapped; for version 1 also a stored entry and its CRC-32 rewritten, so
# that only the whole digest finds it) ends a full silent install with exit
# code 1 and its error, with no shortcut and no uninstall entry. The silent
# run reads the payload once: what its start reads (the volumes' sizes, the
# archive header, version 2's block table and first block) finds a change
# there before anything is written; any other change the install finds as
# it reads: version 2 at the changed block, after writing the files before
# it exact from checked blocks (the file that reached it is removed);
# version 1 at the entry that fails its own check or at the archive's end,
# where the whole digest is compared. What a version 1 run wrote before
# that is not judged here.
#   volume_tamper_test.sh native|windows <game folder>
#                         <program of version 1> <its head> <program of version 2> <its head>
#                         [payload_fault]
# The heads lie beside their volumes, as velm-pack wrote them.
set -u
kind=$1
game=$2
program1=$3 head1=$4 program2=$5 head2=$6
payload_fault=${7:-}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/velm-volume-tamper.XXXXXX)
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

. "$here/tests/test_env.sh"
enter_test_env "$kind"

if [ "$kind" = windows ]; then
    program_name=VelmSetup.exe
    make_test_certificate "$work" || fail "making the test certificate"
else
    program_name=velm-setup
fi
# The program and its volumes are run from C:\Shipped (natively the drive's
# folder too), so the errors name the volumes there.
dist=$drive_c/Shipped
dist_text='C:\Shipped'
pristine=$work/pristine

# run (test_env.sh) within 120 s: a start that waits on something in a
# volume's place would never end; the limit ends it with exit code 124.
run_limited() {
    if [ "$kind" = windows ]; then
        timeout 120 "$here/scripts/wine-run.sh" "$@" >"$work/stdout" 2>"$work/stderr"
        rc=$?
        timeout 60 /usr/lib/wine/wineserver -w >/dev/null 2>&1
    else
        timeout 120 "$@" >"$work/stdout" 2>"$work/stderr"
        rc=$?
    fi
}

# Byte n of a file, and the file with it changed (every bit flipped).
byte_at() { od -An -tu1 -j "$2" -N 1 "$1" | tr -d ' '; }
flip_byte() { # file offset
    value=$(($(byte_at "$1" "$2") ^ 255))
    printf "\\$(printf '%03o' "$value")" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}
size_of() { stat -c %s "$1"; }
# Where the head lies in a program: the place of "VELMVOL1" that starts
# the head's bytes (the reader's own "VELMVOL1" lies elsewhere in it).
head_offset() { # program head
    for place in $(grep -obUaF VELMVOL1 "$1" | cut -d: -f1); do
        if dd if="$1" bs=1 skip="$place" count="$(size_of "$2")" 2>/dev/null | cmp -s - "$2"; then
            echo "$place"
            return 0
        fi
    done
}

# Nothing of an install into folder (its text and its path): no folder, or
# an empty one; no shortcut made since the marker; no uninstall entry
# naming it.
expect_nothing_installed() { # label folder-text folder-path
    if [ -e "$3" ] && [ -n "$(ls -A "$3")" ]; then
        fail "$1: written into $2: $(cd "$3" && find . -type f | head -n 5 | tr '\n' ' ')"
    fi
    if [ "$kind" = windows ]; then
        links=$(find "$drive_c/users" -name '*.lnk' -newer "$work/marker")
        WINEDEBUG=-all /usr/lib/wine/wine64 reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velm' \
            /v InstallLocation >"$work/key.txt" 2>/dev/null
        /usr/lib/wine/wineserver -w >/dev/null 2>&1
    else
        links=$(find "$HOME" -name '*.desktop' -newer "$work/marker")
        cat "$XDG_CONFIG_HOME/velm/registry/HKCU/Software/Microsoft/Windows/CurrentVersion/Uninstall/Velm.reg" \
            >"$work/key.txt" 2>/dev/null
    fi
    [ -z "$links" ] || fail "$1: shortcuts made: $links"
    grep -qF "$2" "$work/key.txt" && fail "$1: an uninstall entry names $2"
}

# A run that ended at a changed block: the game's files in the folder are
# exact (written from checked blocks only); the pending list of what was
# written stays for the next run, and the uninstaller velm-pack adds to
# every payload may be there.
expect_only_checked_files() { # label folder-path
    [ -d "$2" ] || return 0
    (cd "$2" && find . -type f ! -name VelmInstallInfo.txt.pending ! -name 'VelmUninstall*') >"$work/written.txt"
    while IFS= read -r file; do
        cmp -s "$2/$file" "$game/$file" || fail "$1: $file is not the game's"
    done <"$work/written.txt"
}

for version in 1 2; do
    eval "program=\$program$version head=\$head$version"
    # The program, its volumes beside it (named in its head, as velm-pack
    # named them after the head), signed under Wine.
    rm -rf "$pristine"
    mkdir -p "$pristine"
    base=$(basename "$head" .bin)
    cp "$program" "$pristine/$program_name"
    cp "$(dirname "$head")/$base"-[0-9]*.bin "$pristine/"
    count=$(ls "$pristine" | grep -c -- "^$base-[0-9]*\\.bin\$")
    [ "$count" -ge 9 ] || fail "version $version: $count volumes, want at least 9 (the cases below)"
    volume() { echo "$dist/$base-$1.bin"; }
    if [ "$kind" = windows ]; then
        SIGN_PFX="$work/velm.pfx" SIGN_PASSWORD_FILE="$work/password" "$here/scripts/sign.sh" \
            "$pristine/$program_name" >"$work/sign.log" 2>&1 || fail "version $version: sign.sh: $(cat "$work/sign.log")"
        signature_verifies "$work" "$pristine/$program_name" ||
            fail "version $version: the signed program does not verify: $(cat "$work/verify.log")"
    fi
    at=$(head_offset "$pristine/$program_name" "$head")
    [ -n "$at" ] || fail "version $version: no head in $program"
    [ "$(od -An -tu1 -j $((at + 64 + 8)) -N 1 "$pristine/$program_name" | tr -d ' ')" = "$version" ] ||
        fail "version $version: the head's envelope is not version $version"

    # As packed: every file of the game, byte for byte (and the version file
    # the install adds; no uninstaller, asked not to).
    rm -rf "$dist"
    cp -R "$pristine" "$dist"
    run "$dist/$program_name" --install "C:\\Games\\Volumes$version" --silent --no-shortcuts --no-uninst
    [ "$rc" = 0 ] || fail "version $version as packed: exit $rc ($(cat "$work/stderr"))"
    [ "$(cat "$work/stdout")" = "[VelmSetup] Installed Velm v0.2.17 Pre-Alpha (Build 27) to C:\\Games\\Volumes$version" ] ||
        fail "version $version as packed: stdout '$(cat "$work/stdout")'"
    diff -r -x velm_version.txt "$game" "$drive_c/Games/Volumes$version" >"$work/diff.txt" 2>&1 ||
        fail "version $version as packed: installed files differ: $(head -n 5 "$work/diff.txt")"
    [ -f "$drive_c/Games/Volumes$version/velm_version.txt" ] || fail "version $version as packed: no velm_version.txt"
    rm -rf "$drive_c/Games/Volumes$version"

    # The changes: label | what | the error after "missing or invalid." ("volumes":
    # the volumes named as damaged, as a digest over them cannot say which;
    # "program": the program, which holds the head).
    # The swapped pair, the one after the middle and the next to last, are
    # whole volumes of one size; with nine volumes of 1 MiB or more and
    # version 2's blocks of 4 MiB, the middle volume and the pair lie past
    # the first block, which the install reaches only after files were
    # written from it.
    middle=$(((count + 1) / 2))
    last_size=$(size_of "$pristine/$base-$count.bin")
    full_size=$(size_of "$pristine/$base-1.bin")
    if [ "$version" = 1 ]; then
        in_head="the whole digest in the head|head $((at + 64 + 36))|digest|late"
    else
        in_head="a byte of the block table in the head|head $((at + 64 + 76 + 32 + 7))|program|"
    fi
    # The last column: "late" where the change is found only as the install
    # reads it (version 2: its block lies past the first 4 MiB; version 1:
    # it lies past the archive header, or in the digest compared at the end).
    cases="the first byte of the first volume|byte 1 0|volumes|
a middle byte of the middle volume|byte $middle $((full_size / 2))|volumes|late
the last byte of the last volume|byte $count $((last_size - 1))|volumes|late
$in_head|
the middle volume cut by a byte|cut $middle|Payload volume has the wrong size: $dist_text\\$base-$middle.bin|
volumes $((middle + 1)) and $((count - 1)) swapped|swap $((middle + 1)) $((count - 1))|volumes|late"
    # What stands in a volume's place is found as the program starts, the
    # same for both versions: nothing, or something no volume can be - a
    # link to the very volume, a FIFO (which must not hold the start up), a
    # folder.
    [ "$version" = 1 ] && cases="$cases
the middle volume missing|gone $middle|Payload volume missing: $dist_text\\$base-$middle.bin|
the middle volume a link to itself elsewhere|link $middle|Payload volume is not a regular file: $dist_text\\$base-$middle.bin|
the middle volume a FIFO|fifo $middle|Payload volume is not a regular file: $dist_text\\$base-$middle.bin|
the last volume a folder|folder $count|Payload volume is not a regular file: $dist_text\\$base-$count.bin|"
    # The security case of one read: the random file's byte and its CRC-32
    # rewritten under the key, the digest in the signed head left alone.
    [ "$version" = 1 ] && [ -n "$payload_fault" ] && cases="$cases
the random file and its CRC-32 rewritten|rewrite assets/volume_filler.bin|digest|late"
    n=0
    while IFS='|' read -r label change problem late; do
        n=$((n + 1))
        label="version $version, $label"
        rm -rf "$dist"
        cp -R "$pristine" "$dist"
        set -- $change
        case $1 in
        byte) flip_byte "$(volume "$2")" "$3" ;;
        head) flip_byte "$dist/$program_name" "$2" ;;
        cut) truncate -s -1 "$(volume "$2")" ;;
        swap)
            mv "$(volume "$2")" "$work/swap.bin"
            mv "$(volume "$3")" "$(volume "$2")"
            mv "$work/swap.bin" "$(volume "$3")" ;;
        gone) rm "$(volume "$2")" ;;
        link)
            mv "$(volume "$2")" "$dist/elsewhere.bin"
            ln -s elsewhere.bin "$(volume "$2")" ;;
        fifo) rm "$(volume "$2")" && mkfifo "$(volume "$2")" ;;
        folder) rm "$(volume "$2")" && mkdir "$(volume "$2")" ;;
        rewrite)
            "$payload_fault" --rewrite-volumes "$dist/$program_name" "$2" >"$work/fault.log" 2>&1 ||
                fail "$label: payload_fault: $(cat "$work/fault.log")" ;;
        esac
        if [ "$kind" = windows ]; then
            # The signature covers the head, not the volumes.
            if [ "$1" = head ]; then
                signature_verifies "$work" "$dist/$program_name" && fail "$label: the changed head verifies"
            else
                signature_verifies "$work" "$dist/$program_name" ||
                    fail "$label: the program no longer verifies: $(cat "$work/verify.log")"
            fi
        fi
        folder_text="C:\\Games\\Tampered $version-$n"
        touch "$work/marker"
        run_limited "$dist/$program_name" --install "$folder_text" --silent
        [ "$rc" = 1 ] || fail "$label: exit $rc"
        case $problem in
        volumes) problem="Payload volumes damaged: $dist_text\\$base-1.bin to $base-$count.bin" ;;
        program) problem="Payload missing or damaged in the program: $dist_text\\$program_name" ;;
        esac
        want="[VelmSetup] Embedded payload missing or invalid.
[VelmSetup] $problem"
        [ "$late" = late ] && want="[VelmSetup] Error: Embedded installer archive is missing or corrupt."
        said=$(cat "$work/stderr")
        if [ "$version" = 1 ] && [ "$late" = late ] && [ "$problem" != digest ]; then
            # Version 1 finds bytes changed at random at the first entry
            # they break, else at the end.
            case $said in
            "$want" | "[VelmSetup] Error: Integrity check (CRC32) failed for "* | \
                "[VelmSetup] Error: Decompression failed for "* | "[VelmSetup] Error: Corrupt archive entry #"*)
                want=$said ;;
            esac
        fi
        [ "$said" = "$want" ] || fail "$label: stderr '$said', want '$want'"
        [ ! -s "$work/stdout" ] || fail "$label: stdout '$(cat "$work/stdout")'"
        if [ "$late" = late ]; then
            [ "$version" = 2 ] && expect_only_checked_files "$label" "$drive_c/Games/Tampered $version-$n"
            rm -rf "$drive_c/Games/Tampered $version-$n"
        fi
        expect_nothing_installed "$label" "$folder_text" "$drive_c/Games/Tampered $version-$n"
    done <<CASES
$cases
CASES
done

[ "$failures" = 0 ] && echo "volume tamper ($kind): ok"
exit "$failures"
