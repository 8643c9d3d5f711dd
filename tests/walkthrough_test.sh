#!/bin/sh
# The automated walkthrough of the real program in a window on its own X
# server: exit code 0, the four pictures (checked by walkthrough_pictures
# against fixed points and our reference pictures), and the game installed
# with no shortcuts and no uninstaller. Then the program without a payload,
# its pictures asked for in a folder that does not exist: exit code 1 and a
# line for each thing that went wrong, on stderr and in its --log.
#   walkthrough_test.sh <velm-setup | VelmSetup.exe> native|windows <walkthrough_pictures> <reference folder>
#                       [<the program without a payload> | ""] [scale]
# With a scale (2 to 4) the display is one of that many times 100 %: the X
# server's Xft.dpi natively (on_xvfb.sh's VELM_XVFB_DPI), LogPixels in a
# Wine prefix of the test's own. The window must then be 980 x 640 times the
# scale, and the pictures match the references scaled up.
set -u
program=$1
kind=$2
pictures=$3
references=$4
bare=${5:-}
scale=${6:-1}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/velm-walkthrough.XXXXXX)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

. "$here/tests/test_env.sh"
# A scaled run changes the prefix's DPI: never in a prefix other tests share.
[ "$scale" = 1 ] || unset WINEPREFIX
enter_test_env "$kind"
if [ "$scale" != 1 ] && [ "$kind" = windows ]; then
    "$here/scripts/wine-run.sh" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $((96 * scale)) /f \
        >/dev/null 2>&1 || fail "cannot set LogPixels"
    /usr/lib/wine/wineserver -w >/dev/null 2>&1
fi

# Shortcuts and uninstall entries already there (a shared Wine prefix holds
# those of other tests): the walkthrough must add none.
links() { find "$drive_c/users" "$work/home" \( -iname 'Velm*.lnk' -o -iname 'Velm*.desktop' \) 2>/dev/null | sort; }
links >"$work/links-before"
if [ "$kind" = windows ]; then
    "$here/scripts/wine-run.sh" reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velm' /f \
        >/dev/null 2>&1
fi

# Runs a program under Wine with a deadline, its output in $work; $rc is its
# exit code. A run that hangs is reported with what it wrote. Then the
# prefix's Wine is waited for: a program of ours still running fails the
# test; Wine's own services that linger (seen on a loaded machine) are
# ended, so the next run starts from a quiet prefix.
run_under_wine() { # seconds program arguments...
    limit=$1
    shift
    timeout -k 5 "$limit" "$here/scripts/wine-run.sh" "$@" >"$work/stdout" 2>"$work/stderr"
    rc=$?
    if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
        fail "$(basename "$1") did not end in $limit s; stderr: $(cat "$work/stderr"); its log: $(tail -n 20 \
            "$drive_c/shots/walk.log" 2>/dev/null)"
    fi
    if ! timeout 30 /usr/lib/wine/wineserver -w >/dev/null 2>&1; then
        # Windows programs show as "C:\...": ours are named Velm or velm.
        ours=$(ps -eo pid,etimes,args | grep -E '^ *[0-9]+ +[0-9]+ +[A-Za-z]:' | grep -i 'velm' | grep -v defunct)
        [ -z "$ours" ] || fail "still running 30 s after $(basename "$1"): $ours"
        echo "Wine still ran 30 s after $(basename "$1"); ended" >&2
        /usr/lib/wine/wineserver -k >/dev/null 2>&1
    fi
}

# The pictures go to C:\shots; the prefix's folder must exist beforehand.
# The walkthrough installs into a folder of its own: one an earlier run in a
# shared prefix left would make the install a repair, with other pages.
mkdir -p "$drive_c/shots"
rm -rf "$drive_c/VelmWalk"
rm -f "$drive_c"/shots/walk_*.png
if [ "$kind" = windows ]; then
    run_under_wine 180 "$program" --autotest 'C:\shots\walk' --dir 'C:\VelmWalk' --log 'C:\shots\walk.log'
else
    "$program" --autotest 'C:\shots\walk' --dir 'C:\VelmWalk' >"$work/stdout" 2>"$work/stderr" &
    pid=$!
    if [ "$scale" != 1 ]; then
        # The window's size once it has taken the scale.
        want="$((980 * scale))x$((640 * scale))"
        geometry=none
        for _ in $(seq 1 100); do
            window=$(xdotool search --pid "$pid" 2>/dev/null | head -1)
            [ -n "$window" ] && geometry=$(xdotool getwindowgeometry "$window" 2>/dev/null |
                sed -n 's/^ *Geometry: //p')
            [ "$geometry" = "$want" ] && break
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        [ "$geometry" = "$want" ] || fail "the window is $geometry, not $want"
        echo "window at scale $scale: $geometry"
    fi
    wait "$pid"
    rc=$?
fi
[ "$rc" = 0 ] || fail "exit code $rc ($(cat "$work/stderr"))"

dir=$drive_c/VelmWalk
for f in velm.exe VelmLauncher.exe velm_server.exe velm_version.txt; do
    [ -f "$dir/$f" ] || fail "missing $dir/$f"
done
# The walkthrough switches the shortcuts and the uninstaller off.
[ ! -e "$dir/VelmInstallInfo.txt" ] || fail "an install-info file was written"
links >"$work/links-after"
cmp -s "$work/links-before" "$work/links-after" || fail "shortcuts were made: $(comm -13 "$work/links-before" "$work/links-after")"
if [ "$kind" = windows ]; then
    "$here/scripts/wine-run.sh" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velm' >/dev/null 2>&1 &&
        fail "an uninstall entry was registered"
else
    [ ! -d "$XDG_CONFIG_HOME/velm/registry" ] || fail "an uninstall entry was registered"
fi

if [ "$scale" = 1 ]; then
    "$pictures" "$drive_c/shots/walk" "$references" || fail "pictures"
else
    "$pictures" "$drive_c/shots/walk" "$references" --scale "$scale" || fail "pictures"
fi
[ ! -s "$work/stderr" ] || fail "a good walkthrough wrote to stderr: $(cat "$work/stderr")"

# --- the walkthrough tells the truth -------------------------------------------
if [ -n "$bare" ]; then
    rm -f "$drive_c/bare.log"
    if [ "$kind" = windows ]; then
        run_under_wine 60 "$bare" --autotest 'C:\missing\bare' --dir 'C:\VelmBare' --log 'C:\bare.log'
    else
        "$bare" --autotest 'C:\missing\bare' --dir 'C:\VelmBare' --log 'C:\bare.log' >"$work/stdout" 2>"$work/stderr"
        rc=$?
    fi
    [ "$rc" = 1 ] || fail "without a payload: exit code $rc, want 1"
    tr -d '\r' <"$work/stderr" >"$work/said"
    for line in '[VelmSetup] Embedded payload missing or invalid.' \
        '[VelmSetup] Error: Embedded installer archive is missing or corrupt.' \
        '[VelmSetup] Walkthrough: picture not written: C:\missing\bare_1_intro.png' \
        '[VelmSetup] Walkthrough: picture not written: C:\missing\bare_4_complete.png'; do
        grep -q -x -F "$line" "$work/said" || fail "without a payload: no line '$line' in: $(cat "$work/said")"
        grep -q -F "$line" "$drive_c/bare.log" 2>/dev/null || fail "without a payload: '$line' not in the log"
    done
    [ -e "$drive_c/VelmBare" ] && fail "without a payload: C:\\VelmBare was made"
    tail -n 1 "$drive_c/bare.log" 2>/dev/null | tr -d '\r' | grep -q '  Exit code 1$' ||
        fail "without a payload: the log does not end with the exit code: $(tail -n 2 "$drive_c/bare.log" 2>/dev/null)"
fi
# Keep the pictures of a failed run for a look.
if [ "$failures" -gt 0 ]; then
    keep=${TMPDIR:-/tmp}/velm-walkthrough-$kind-x$scale-failed
    rm -rf "$keep" && mkdir -p "$keep" && cp "$drive_c"/shots/*.png "$keep"/ 2>/dev/null
    echo "$failures failure(s); pictures kept in $keep" >&2
    exit 1
fi
echo "walkthrough ($kind): all checks passed"
