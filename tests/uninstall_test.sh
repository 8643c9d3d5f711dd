#!/bin/sh
# VelmUninstall end to end: the demo game installed with everything ticked by
# the real setup program, then removed by the VelmUninstall.exe it installed.
#   uninstall_test.sh <velm-setup | VelmSetup.exe> native|windows
#
# 1. uninstall --silent: nothing of ours is left (files, links, the Start
#    Menu folder, the uninstall key) while the player's own files and their
#    folders stay;
# 2. a second run (the uninstaller and its old list put back) is harmless;
# 3. FILE= lines that leave the folder delete nothing outside;
# 4. while velm.exe is in use it is named, exit 1, and the uninstaller, its
#    list and the uninstall key stay; run again, it finishes;
# 5. without --silent and nobody to answer (Linux, no display, no terminal)
#    nothing is removed.
set -u
program=$1
kind=$2
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/velm-uninstall.XXXXXX)
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }
expect_file() { [ -f "$1" ] || fail "missing $1"; }
expect_gone() { [ ! -e "$1" ] || fail "left behind: $1"; }

. "$here/tests/test_env.sh"
enter_test_env "$kind"

run() { # program args... -> $work/stdout, $work/stderr, $rc
    if [ "$kind" = windows ]; then
        "$here/scripts/wine-run.sh" "$@" >"$work/stdout" 2>"$work/stderr"
        rc=$?
        /usr/lib/wine/wineserver -w >/dev/null 2>&1 # also the copy that removes the uninstaller
    else
        "$@" >"$work/stdout" 2>"$work/stderr"
        rc=$?
    fi
}

if [ "$kind" = windows ]; then
    users=$drive_c/users
    desktop_links() { find "$users" -path '*/Desktop/*' -name 'Velm*.lnk' 2>/dev/null; }
    start_menu() { find "$users" -type d -path '*/Programs/Velm' 2>/dev/null; }
    key_exists() {
        WINEDEBUG=-all /usr/lib/wine/wine64 reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velm' \
            >/dev/null 2>&1
        found=$?
        /usr/lib/wine/wineserver -w >/dev/null 2>&1
        return $found
    }
else
    desktop_links() { find "$HOME/Desktop" -name 'Velm*.desktop' 2>/dev/null; }
    start_menu() { find "$XDG_DATA_HOME/applications" -type d -name Velm 2>/dev/null; }
    key_exists() { [ -f "$XDG_CONFIG_HOME/velm/registry/HKCU/Software/Microsoft/Windows/CurrentVersion/Uninstall/Velm.reg" ]; }
fi

# A Wine prefix shared with other tests may hold their links and folders.
{ desktop_links; start_menu; } | while IFS= read -r f; do rm -rf "$f"; done
rm -rf "$drive_c/Games/Velm" "$drive_c/Games/Busy" "$drive_c/Games/Dots" "$drive_c/Games/Outside" \
    "$drive_c/Games/outside.txt" "$drive_c/Games/Dots.txt"

install() { # folder (Windows form) -> $dir
    run "$program" --install "$1" --silent
    [ "$rc" = 0 ] || fail "install to $1: exit $rc ($(cat "$work/stderr"))"
    dir="$drive_c/$(printf '%s' "${1#C:\\}" | tr '\\' /)"
    expect_file "$dir/VelmUninstall.exe"
    expect_file "$dir/VelmInstallInfo.txt"
}

# Every file the install listed, as a path below the folder.
listed_files() { grep '^FILE=' "$1" | tr -d '\r' | sed 's/^FILE=//'; }

# --- 1. a full install, removed silently --------------------------------------
install 'C:\Games\Velm'
cp "$dir/VelmInstallInfo.txt" "$work/info.txt"
cp "$dir/VelmUninstall.exe" "$work/VelmUninstall.exe"
[ -n "$(desktop_links)" ] && [ -n "$(start_menu)" ] && key_exists || fail "install made no links or key"
# The player's own: a note among the assets, a folder of saves.
echo mine >"$dir/assets/ui/my_notes.txt"
mkdir -p "$dir/saves" && echo slot >"$dir/saves/slot1.sav"

mkdir -p "$drive_c/logs"
run "$dir/VelmUninstall.exe" --silent --log 'C:\logs\uninstall.log'
[ "$rc" = 0 ] || fail "uninstall: exit $rc ($(cat "$work/stderr"))"
# The support log: the program, its command line and folder, each removal,
# the result and the exit code, each line with its time.
tr -d '\r' <"$drive_c/logs/uninstall.log" | sed 's/^[0-9-]* [0-9:.]*  //' >"$work/log-text"
for line in 'Command line: "--silent" "--log" "C:\logs\uninstall.log"' 'Folder C:\Games\Velm, silent' \
    'Removed velm.exe' 'Removed velm_version.txt' 'Removed VelmInstallInfo.txt' \
    '[VelmUninstall] Removed Velm v0.2.17 Pre-Alpha (Build 27) from C:\Games\Velm' 'Exit code 0'; do
    grep -q -x -F "$line" "$work/log-text" || fail "uninstall log: no line '$line' in $(cat "$work/log-text")"
done
grep -q '^Velm Uninstall ' "$work/log-text" || fail "uninstall log: no version line"
# (Under Windows the folder's fate is only known once the copy in the
# temporary folder has removed the uninstaller, so there is no "Kept" line.)
removed_line='[VelmUninstall] Removed Velm v0.2.17 Pre-Alpha (Build 27) from C:\Games\Velm'
kept_line='[VelmUninstall] Kept C:\Games\Velm: it holds files that were not installed'
if [ "$kind" = windows ]; then want=$removed_line; else want="$removed_line
$kept_line"; fi
[ "$(cat "$work/stdout")" = "$want" ] || fail "uninstall stdout: '$(cat "$work/stdout")'"
if [ "$kind" = windows ]; then
    # The copy in the temporary folder that removed the uninstaller is set to
    # go at the next start of Windows.
    grep -q 'PendingFileRenameOperations.*VelmUninstall-[0-9]*\.exe' "$WINEPREFIX/system.reg" ||
        fail "the temporary copy is not set to go at reboot: $(grep PendingFile "$WINEPREFIX/system.reg")"
fi
[ ! -s "$work/stderr" ] || fail "uninstall stderr: '$(cat "$work/stderr")'"
listed_files "$work/info.txt" | while IFS= read -r f; do
    [ ! -e "$dir/$f" ] || echo "$f"
done >"$work/left"
[ ! -s "$work/left" ] || fail "listed files left: $(cat "$work/left")"
for f in velm_version.txt VelmInstallInfo.txt VelmUninstall.exe assets/props assets/trees; do expect_gone "$dir/$f"; done
[ -z "$(desktop_links)" ] || fail "desktop link left: $(desktop_links)"
[ -z "$(start_menu)" ] || fail "Start Menu folder left: $(start_menu)"
key_exists && fail "uninstall key left"
[ "$(cd "$dir" && find . | sort | tr '\n' ' ')" = ". ./assets ./assets/ui ./assets/ui/my_notes.txt ./saves ./saves/slot1.sav " ] ||
    fail "the folder holds $(cd "$dir" && find . | sort | tr '\n' ' ')"
[ "$(cat "$dir/assets/ui/my_notes.txt")" = mine ] || fail "the player's note changed"
if [ "$kind" = windows ]; then
    # The copy that removed the uninstaller went at the next start of Wine's
    # "Windows" (key_exists above started one).
    copies=$(find "$users" -path '*/Temp/*' -name 'VelmUninstall-*.exe')
    [ -z "$copies" ] || fail "the temporary copy is left: $copies"
fi

# --help and /? print the command line and do nothing else.
for option in --help '/?'; do
    run "$work/VelmUninstall.exe" "$option" --silent
    [ "$rc" = 0 ] || fail "$option: exit $rc"
    grep -q -F -- '--log <file>' "$work/stdout" || fail "$option: '$(cat "$work/stdout")'"
done

# --- 2. a second run is harmless ------------------------------------------------
cp "$work/VelmUninstall.exe" "$work/info.txt" "$dir/" && mv "$dir/info.txt" "$dir/VelmInstallInfo.txt"
if [ "$kind" = windows ]; then
    other="$(find "$users" -maxdepth 2 -type d -name Desktop | head -n 1)/Other.lnk"
else
    other="$HOME/Desktop/Other.desktop"
fi
echo other >"$other"
run "$dir/VelmUninstall.exe" --silent
[ "$rc" = 0 ] || fail "second uninstall: exit $rc ($(cat "$work/stderr"))"
[ "$(cd "$dir" && find . -type f | sort | tr '\n' ' ')" = "./assets/ui/my_notes.txt ./saves/slot1.sav " ] ||
    fail "second uninstall left $(cd "$dir" && find . | sort | tr '\n' ' ')"
expect_file "$other"
rm -f "$other"

# --- 3. listed paths that leave the folder ----------------------------------------
mkdir -p "$drive_c/Games/Dots/sub" "$drive_c/Games/Outside"
for f in outside.txt Outside/kept.txt Dots.txt; do echo keep >"$drive_c/Games/$f"; done
echo ours >"$drive_c/Games/Dots/sub/ours.txt"
cp "$work/VelmUninstall.exe" "$drive_c/Games/Dots/"
printf 'VERSION=Velm v0.2.17 Pre-Alpha (Build 27)\r\nDIR=C:\\Games\\Dots\r\n' >"$drive_c/Games/Dots/VelmInstallInfo.txt"
for line in '../outside.txt' '..\outside.txt' 'sub/../../outside.txt' 'sub\..\..\Outside\kept.txt' \
    '.../Dots.txt' ' ..\Dots.txt' 'C:\Games\outside.txt' 'C:outside.txt' '\Games\outside.txt' \
    '/Games/outside.txt' '\\?\C:\Games\outside.txt' 'sub/ours.txt' 'VelmUninstall.exe'; do
    printf 'FILE=%s\r\n' "$line" >>"$drive_c/Games/Dots/VelmInstallInfo.txt"
done
run "$drive_c/Games/Dots/VelmUninstall.exe" --silent
[ "$rc" = 0 ] || fail "outside lines: exit $rc ($(cat "$work/stderr"))"
for f in outside.txt Outside/kept.txt Dots.txt; do
    [ "$(cat "$drive_c/Games/$f" 2>/dev/null)" = keep ] || fail "a line outside the folder removed $f"
done
[ "$(grep -c 'Skipped a listed path outside the folder' "$work/stderr")" = 11 ] ||
    fail "outside lines not all named: $(cat "$work/stderr")"
expect_gone "$drive_c/Games/Dots"

# --- 4. velm.exe in use -------------------------------------------------------------
install 'C:\Games\Busy'
if [ "$kind" = windows ]; then
    # The game running holds its own file.
    (cd "$dir" && "$here/scripts/wine-run.sh" velm.exe --stay 60) >/dev/null 2>&1 &
    holder=$!
    wait_for_file "$dir/launch.log" || fail "velm.exe did not start"
    run_busy() { # no wineserver -w here: the game is still running
        "$here/scripts/wine-run.sh" "$dir/VelmUninstall.exe" --silent --log 'C:\logs\busy.log' \
            >"$work/stdout" 2>"$work/stderr"
        rc=$?
    }
    release() { kill "$holder" 2>/dev/null; /usr/lib/wine/wineserver -k >/dev/null 2>&1; wait "$holder" 2>/dev/null; }
else
    # A file open without sharing holds an exclusive flock.
    flock -x "$dir/velm.exe" -c "echo \$\$ >'$work/holder'; exec sleep 120" &
    holder=$!
    while [ ! -s "$work/holder" ]; do sleep 0.05; done
    run_busy() { run "$dir/VelmUninstall.exe" --silent --log 'C:\logs\busy.log'; }
    release() { kill "$(cat "$work/holder")" 2>/dev/null; wait "$holder" 2>/dev/null; }
fi
run_busy
release
[ "$rc" = 1 ] || fail "in use: exit $rc"
grep -qF '[VelmUninstall] Could not remove: C:\Games\Busy\velm.exe (in use)' "$work/stderr" ||
    fail "in use: velm.exe not named: '$(cat "$work/stderr")'"
grep -q -F 'Could not remove: C:\Games\Busy\velm.exe (Windows error ' "$drive_c/logs/busy.log" ||
    fail "in use: velm.exe not named in the log"
tail -n 1 "$drive_c/logs/busy.log" | tr -d '\r' | grep -q '  Exit code 1$' || fail "in use: the log's last line"
for f in velm.exe VelmUninstall.exe VelmInstallInfo.txt; do expect_file "$dir/$f"; done
for f in VelmLauncher.exe README.md velm_version.txt assets; do expect_gone "$dir/$f"; done
key_exists || fail "in use: the uninstall key went, so it cannot be run again from the list"
rm -f "$dir/launch.log" # the game's own log, not ours
run "$dir/VelmUninstall.exe" --silent
[ "$rc" = 0 ] || fail "after the game closed: exit $rc ($(cat "$work/stderr"))"
expect_gone "$dir"
key_exists && fail "after the game closed: the uninstall key is left"

# --- 5. nobody to ask ------------------------------------------------------------------
if [ "$kind" = native ]; then
    install 'C:\Games\Asked'
    DISPLAY= run "$dir/VelmUninstall.exe" </dev/null
    [ "$rc" = 1 ] || fail "unanswered question: exit $rc"
    for f in velm.exe VelmUninstall.exe VelmInstallInfo.txt velm_version.txt; do expect_file "$dir/$f"; done
fi

[ "$failures" = 0 ] && echo "uninstall ($kind): ok"
exit "$failures"
