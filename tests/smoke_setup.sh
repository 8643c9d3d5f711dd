#!/bin/sh
# The program without a payload, run as a user would, and (Windows) the
# resources built into VelmSetup.exe and its PE time stamp: the
# SOURCE_DATE_EPOCH the tree was configured with (the file holds it), when
# it was set.
#   smoke_setup.sh <program without payload> native|windows [<VelmSetup.exe> [<epoch file>]]
set -u
program=$1
kind=$2
product=${3:-}
epochFile=${4:-}
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d /tmp/velm-smoke.XXXXXX)
trap 'rm -rf "$out"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

run() { # args... -> $out/stdout, $out/stderr, $rc
    if [ "$kind" = windows ]; then
        "$here/scripts/wine-run.sh" "$program" "$@" >"$out/stdout" 2>"$out/stderr"
    else
        HOME=$out XDG_DATA_HOME=$out/data XDG_CONFIG_HOME=$out/config VELM_DRIVE_C=$out \
            "$program" "$@" >"$out/stdout" 2>"$out/stderr"
    fi
    rc=$?
}

# The silent road without an embedded payload: two lines on stderr, the
# second naming the program it was looked for in (its full path, in the
# Windows form), exit 1.
said_without_payload() { # -> 0 when $out/stderr is what a program without its payload says
    tr -d '\r' <"$out/stderr" >"$out/said"
    [ "$(wc -l <"$out/said")" = 2 ] &&
        [ "$(head -n 1 "$out/said")" = "[VelmSetup] Embedded payload missing or invalid." ] &&
        tail -n 1 "$out/said" | grep -q -x -E "\[VelmSetup\] Payload missing or damaged in the program: [A-Z]:\\\\.*\\\\$(basename "$program")"
}
run --install 'C:\velm-smoke' --silent
[ "$rc" = 1 ] || fail "silent install without payload: exit $rc, want 1"
said_without_payload || fail "silent install stderr: '$(cat "$out/stderr")'"
[ ! -s "$out/stdout" ] || fail "silent install wrote to stdout: '$(cat "$out/stdout")'"

# An option the program does not know changes nothing.
run -h --install 'C:\velm-smoke' --frobnicate /h --silent
[ "$rc" = 1 ] || fail "unknown options: exit $rc, want 1"
said_without_payload || fail "unknown options changed the run: '$(cat "$out/stderr")'"

# --help and /? print the command line and end with 0, whatever else is given.
for option in --help '/?'; do
    run --install 'C:\velm-smoke' "$option" --silent
    [ "$rc" = 0 ] || fail "$option: exit $rc, want 0"
    for text in '--install <folder> --silent' '--dir <folder>' '--autotest <prefix>' '--log <file>' '--no-uninst'; do
        grep -q -F -- "$text" "$out/stdout" || fail "$option: no '$text' in '$(cat "$out/stdout")'"
    done
    [ ! -s "$out/stderr" ] || fail "$option wrote to stderr: '$(cat "$out/stderr")'"
done

# The wizard road where no window can be opened: the start-up message (on
# stderr here) and exit code 1, before any frame.
if [ "$kind" = native ]; then
    display=${DISPLAY-}
    unset DISPLAY WAYLAND_DISPLAY
    run --frobnicate
    [ -n "$display" ] && export DISPLAY="$display"
    [ "$rc" = 1 ] || fail "wizard without a display: exit $rc, want 1"
    head -1 "$out/stderr" | grep -q '^Velm: Velm could not open its window on this computer\.$' ||
        fail "wizard without a display: '$(cat "$out/stderr")'"
    grep -q '^Details: GLFW: ' "$out/stderr" || fail "wizard without a display: no details"
fi

if [ -n "$product" ]; then
    list=$(wrestool -l "$product")
    echo "$list" | grep -q -- "--type=14 --name=101" || fail "no icon group 101"
    icons=$(echo "$list" | grep -c -- "--type=3 ")
    [ "$icons" = 7 ] || fail "icon group holds $icons images, want 7"
    echo "$list" | grep -q -- "--type=10 --name=201" || fail "no RCDATA 201"
    echo "$list" | grep -q -- "--type=24 --name=1" || fail "no manifest"
    wrestool -x --raw --type=24 "$product" | grep -q 'level="asInvoker"' || fail "manifest does not ask asInvoker"
    wrestool -x --raw --type=24 "$product" | grep -q 'name="Velm.Setup"' || fail "manifest identity"
    version=$(wrestool -x --raw --type=16 "$product" | tr -d '\000')
    for text in "Velm Project" "Velm Game Installer" "v0.2.17 Pre-Alpha (Build 27)" "VelmSetup.exe"; do
        echo "$version" | grep -q "$text" || fail "version block lacks '$text'"
    done
    wrestool -x --raw --type=10 --name=201 "$product" | head -c 8 | grep -q VELMEPK1 || fail "RCDATA 201 is not a payload"
    # FILEVERSION and PRODUCTVERSION 0.2.17.27: the fixed part after its
    # signature and structure version, each as two words of 16-bit halves.
    words=$(wrestool -x --raw --type=16 "$product" | od -An -tx1 -v | tr -d ' \n' |
        sed -n 's/.*bd04effe00000100\(.\{32\}\).*/\1/p')
    [ "$words" = 020000001b001100020000001b001100 ] || fail "FILEVERSION/PRODUCTVERSION: $words, want 0.2.17.27"
    epoch=$(cat "$epochFile" 2>/dev/null || true)
    if [ -n "$epoch" ]; then
        at=$(od -An -tu4 -j60 -N4 "$product" | tr -d ' ')
        stamp=$(od -An -tu4 -j$((at + 8)) -N4 "$product" | tr -d ' ')
        [ "$stamp" = "$epoch" ] || fail "PE time stamp $stamp, want SOURCE_DATE_EPOCH $epoch"
    fi
    # A release program carries no debug sections.
    debug=$(x86_64-w64-mingw32-objdump -h "$product" | awk '$2 ~ /^\.debug/ {print $2}' | tr '\n' ' ')
    [ -z "$debug" ] || fail "carries debug sections: $debug"
    # No DLL beside it: only system DLLs may be imported.
    imports=$(x86_64-w64-mingw32-objdump -p "$product" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
    for dll in $imports; do
        case $dll in
        kernel32.dll | user32.dll | gdi32.dll | shell32.dll | ole32.dll | oleaut32.dll | advapi32.dll | opengl32.dll | \
            winmm.dll | msvcrt.dll | comdlg32.dll | imm32.dll | ntdll.dll | api-ms-win-*) ;; # ntdll: always the loaded system copy
        *) fail "imports $dll, which would have to travel beside it" ;;
        esac
    done
fi

[ "$failures" = 0 ] && echo "smoke ($kind): ok"
exit "$failures"
