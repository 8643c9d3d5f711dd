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
#    nothing is removed;
# 6. two copies, A and B: removing A leaves B's links and key, and a foreign
#    link listed in A's list;
# 7. two uninstallers at once: one removes, the other finds nothing to
#    remove; none fails midway;
# 8. while another program holds the folder's lock (as an install does) the
#    uninstaller waits, removing nothing, then finishes;
# 9. a read-only velm.exe goes (Wine); an immutable one is named as access
#    denied, not in use (chattr +i, where the file system has it);
# 10. installed through a linked folder (Linux) or as "\\?\C:\..." (Wine):
#    the uninstall key goes too;
# 11. the first install into a folder holding the player's files of our
#    names is refused, nothing written; beside the player's other files it
#    installs, and the uninstaller leaves those;
# 12. --log never writes through a link, over a second name of a file or
#    into the folder it removes from (a log there is closed before it acts).
set -u
program=$1
kind=$2
hold_lock=$3
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/velm-uninstall.XXXXXX)
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }
expect_file() { [ -f "$1" ] || fail "missing $1"; }
expect_gone() { [ ! -e "$1" ] || fail "left behind: $1"; }

. "$here/tests/test_env.sh"
enter_test_env "$kind"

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
    "$drive_c/Games/outside.txt" "$drive_c/Games/Dots.txt" "$drive_c/Games/A" "$drive_c/Games/B" \
    "$drive_c/Games/Twice" "$drive_c/Games/Held" "$drive_c/Games/release.txt" "$drive_c/Games/Protected" \
    "$drive_c/Games/Real" "$drive_c/Games/Linked" "$drive_c/Games/Device" "$drive_c/Games/Own" \
    "$drive_c/Games/Logged" "$drive_c/Games/Unlisted" "$drive_c/Games/Other"

install() { # folder (Windows form) -> $dir
    run "$program" --install "$1" --silent
    [ "$rc" = 0 ] || fail "install to $1: exit $rc ($(cat "$work/stderr"))"
    dir="$drive_c/$(printf '%s' "${1#*C:\\}" | tr '\\' /)"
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
# The run names the release once it has read the record through the held
# folder: nothing of the folder is read by path before.
[ "$(head -n 1 "$work/log-text")" = 'Velm Uninstall' ] ||
    fail "uninstall log: the first line is '$(head -n 1 "$work/log-text")'"
grep -q '^Install record: Velm v0.2.17 Pre-Alpha (Build 27), ' "$work/log-text" ||
    fail "uninstall log: no record line naming the release in $(cat "$work/log-text")"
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

# --help and /? print the command line and do nothing else; away from an
# install the first line names no release.
for option in --help '/?'; do
    run "$work/VelmUninstall.exe" "$option" --silent
    [ "$rc" = 0 ] || fail "$option: exit $rc"
    grep -q -F -- '--log <file>' "$work/stdout" || fail "$option: '$(cat "$work/stdout")'"
    [ "$(head -n 1 "$work/stdout" | tr -d '\r')" = 'Velm Uninstall' ] ||
        fail "$option away from an install: the first line is '$(head -n 1 "$work/stdout")'"
done

# The same uninstaller in the folder of another release's install names
# that release: --help (the info file's VERSION=, else velm_version.txt),
# the run's record line and what it removed (the record's VERSION=; a run
# reads velm_version.txt by path never).
rm -rf "$drive_c/Games/Other"
mkdir -p "$drive_c/Games/Other"
cp "$work/VelmUninstall.exe" "$drive_c/Games/Other/"
while IFS='|' read -r what info version record removed; do
    printf "$info" >"$drive_c/Games/Other/VelmInstallInfo.txt"
    printf "$version" >"$drive_c/Games/Other/velm_version.txt"
    echo game >"$drive_c/Games/Other/game.dat"
    run "$drive_c/Games/Other/VelmUninstall.exe" --help
    [ "$(head -n 1 "$work/stdout" | tr -d '\r')" = 'Velm Uninstall v1.0.0 Early Access (Build 100)' ] ||
        fail "another release ($what): --help begins '$(head -n 1 "$work/stdout")'"
    run "$drive_c/Games/Other/VelmUninstall.exe" --silent --log 'C:\logs\other.log'
    [ "$rc" = 0 ] || fail "another release ($what): exit $rc ($(cat "$work/stderr"))"
    tr -d '\r' <"$drive_c/logs/other.log" | sed 's/^[0-9-]* [0-9:.]*  //' >"$work/other-log"
    [ "$(head -n 1 "$work/other-log")" = 'Velm Uninstall' ] ||
        fail "another release ($what): the log begins '$(head -n 1 "$work/other-log")'"
    grep -q "^Install record: $record, " "$work/other-log" ||
        fail "another release ($what): no 'Install record: $record' in $(cat "$work/other-log")"
    grep -q -x -F "[VelmUninstall] Removed $removed from C:\Games\Other" "$work/stdout" ||
        fail "another release ($what): stdout '$(cat "$work/stdout")'"
    expect_gone "$drive_c/Games/Other/game.dat"
    mkdir -p "$drive_c/Games/Other"
    cp "$work/VelmUninstall.exe" "$drive_c/Games/Other/"
done <<CASES
the info file|VERSION=Velm v1.0.0 Early Access (Build 100)\r\nFILE=game.dat\r\nFILE=VelmUninstall.exe\r\n|build=27\r\nversion=v0.2.17 Pre-Alpha (Build 27)\r\n|Velm v1.0.0 Early Access (Build 100)|Velm v1.0.0 Early Access (Build 100)
velm_version.txt|FILE=game.dat\r\nFILE=VelmUninstall.exe\r\n|build=100\r\nversion=v1.0.0 Early Access (Build 100)\r\n|no version|Velm
CASES
rm -rf "$drive_c/Games/Other"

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

# Runs a program in the background (the Wine prefix's server stays up).
start() { # stdout-file program args...
    out=$1
    shift
    if [ "$kind" = windows ]; then
        "$here/scripts/wine-run.sh" "$@" >"$out" 2>"$out.err" &
    else
        "$@" >"$out" 2>"$out.err" &
    fi
}
wait_for_text() { # file text: up to 20 s
    for _ in $(seq 1 200); do
        grep -qF "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}
key_location() {
    if [ "$kind" = windows ]; then
        WINEDEBUG=-all /usr/lib/wine/wine64 reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velm' \
            /v InstallLocation 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p'
        /usr/lib/wine/wineserver -w >/dev/null 2>&1
    else
        sed -n 's/^InstallLocation=//p' \
            "$XDG_CONFIG_HOME/velm/registry/HKCU/Software/Microsoft/Windows/CurrentVersion/Uninstall/Velm.reg" 2>/dev/null
    fi
}

# --- 6. two copies: removing one leaves the other's links ---------------------------
install 'C:\Games\A'
dir_a=$dir
# A link of another program, listed in A's list as if it were ours.
if [ "$kind" = windows ]; then ext=lnk; else ext=desktop; fi
ours=$(grep "^SHORTCUT=.*Desktop.Velm\.$ext" "$dir_a/VelmInstallInfo.txt" | tr -d '\r' | sed 's/^SHORTCUT=//')
[ -n "$ours" ] || fail "two copies: A lists no desktop link"
printf 'SHORTCUT=%s\r\n' "${ours%Velm.$ext}Other.$ext" >>"$dir_a/VelmInstallInfo.txt"
echo other >"$other"
install 'C:\Games\B'
links_b=$({ desktop_links; find "$(start_menu)" -type f; } | sort)
[ "$(printf '%s\n' "$links_b" | wc -l)" = 4 ] || fail "two copies: B made $links_b"
run "$dir_a/VelmUninstall.exe" --silent
[ "$rc" = 0 ] || fail "uninstall A: exit $rc ($(cat "$work/stderr"))"
[ "$({ desktop_links; find "$(start_menu)" -type f; } | sort)" = "$links_b" ] ||
    fail "uninstall A took B's links: $({ desktop_links; find "$(start_menu)" -type f; } | tr '\n' ' ')"
expect_file "$other"
[ "$(key_location)" = 'C:\Games\B' ] || fail "uninstall A: the key now names '$(key_location)'"
expect_gone "$dir_a"
run "$dir/VelmUninstall.exe" --silent
[ "$rc" = 0 ] || fail "uninstall B: exit $rc ($(cat "$work/stderr"))"
[ -z "$(desktop_links)" ] && [ -z "$(start_menu)" ] || fail "uninstall B left its links"
key_exists && fail "uninstall B: the key is left"
expect_file "$other"
rm -f "$other"

# --- 7. two uninstallers at once ----------------------------------------------------
install 'C:\Games\Twice'
start "$work/one" "$dir/VelmUninstall.exe" --silent
one=$!
start "$work/two" "$dir/VelmUninstall.exe" --silent
two=$!
wait "$one"
rc_one=$?
wait "$two"
rc_two=$?
[ "$kind" = windows ] && /usr/lib/wine/wineserver -w >/dev/null 2>&1
[ "$(printf '%s\n' "$rc_one" "$rc_two" | sort | tr '\n' ' ')" = "0 1 " ] ||
    fail "two at once: exits $rc_one and $rc_two ($(cat "$work/one.err" "$work/two.err"))"
cat "$work/one.err" "$work/two.err" >"$work/both.err"
grep -q 'Windows error' "$work/both.err" && fail "two at once: $(cat "$work/both.err")"
[ "$(grep -c 'Nothing to remove: no VelmInstallInfo.txt in C:\\Games\\Twice' "$work/both.err")" = 1 ] ||
    fail "two at once: the second does not say why: $(cat "$work/both.err")"
expect_gone "$dir"
key_exists && fail "two at once: the uninstall key is left"

# --- 8. the folder's lock held, as by a running install ----------------------------
# The lock is the folder's, whatever the spelling the holder used: the plain
# name, a link to the folder (made on the Linux side), and under Wine the
# "\\?\" form and another case.
spellings='C:\Games\Held|C:\Games\HeldAlias'
[ "$kind" = windows ] && spellings="$spellings|\\\\?\\C:\\Games\\Held|c:\\games\\HELD"
old_ifs=$IFS
IFS='|'
for spelling in $spellings; do
    IFS=$old_ifs
    install 'C:\Games\Held'
    ln -sfn Held "$drive_c/Games/HeldAlias"
    start "$work/holder" "$hold_lock" "$spelling" 'C:\Games\release.txt'
    holder=$!
    wait_for_text "$work/holder" held || fail "held lock ($spelling): the holder did not start: $(cat "$work/holder.err")"
    start "$work/waiting" "$dir/VelmUninstall.exe" --silent
    waiting=$!
    wait_for_text "$work/waiting" 'Waiting for another installation or removal of Velm in C:\Games\Held to finish...' ||
        fail "held lock ($spelling): the uninstaller did not wait: $(cat "$work/waiting" "$work/waiting.err")"
    for f in velm.exe VelmInstallInfo.txt velm_version.txt; do expect_file "$dir/$f"; done
    touch "$drive_c/Games/release.txt"
    wait "$holder"
    wait "$waiting"
    rc=$?
    [ "$kind" = windows ] && /usr/lib/wine/wineserver -w >/dev/null 2>&1
    [ "$rc" = 0 ] || fail "held lock ($spelling): exit $rc once free ($(cat "$work/waiting.err"))"
    expect_gone "$dir"
    rm -f "$drive_c/Games/release.txt" "$drive_c/Games/HeldAlias"
    IFS='|'
done
IFS=$old_ifs

# --- 9. a read-only and an immutable velm.exe ---------------------------------------
install 'C:\Games\Protected'
if [ "$kind" = windows ]; then
    chmod a-w "$dir/velm.exe" # Wine's read-only attribute (attrib +r)
    run "$dir/VelmUninstall.exe" --silent
    [ "$rc" = 0 ] || fail "read-only velm.exe: exit $rc ($(cat "$work/stderr"))"
    expect_gone "$dir"
    install 'C:\Games\Protected'
fi
if chattr +i "$dir/velm.exe" 2>/dev/null; then
    run "$dir/VelmUninstall.exe" --silent
    chattr -i "$dir/velm.exe"
    [ "$rc" = 1 ] || fail "immutable velm.exe: exit $rc"
    grep -qF '[VelmUninstall] Could not remove: C:\Games\Protected\velm.exe (access denied)' "$work/stderr" ||
        fail "immutable velm.exe: not named as access denied: '$(cat "$work/stderr")'"
    run "$dir/VelmUninstall.exe" --silent
    [ "$rc" = 0 ] || fail "immutable velm.exe, freed: exit $rc ($(cat "$work/stderr"))"
else
    echo "uninstall ($kind): no chattr +i here, the immutable case is skipped"
    run "$dir/VelmUninstall.exe" --silent
fi
expect_gone "$dir"

# --- 10. a linked folder, a "\\?\" folder ---------------------------------------------
if [ "$kind" = windows ]; then
    install '\\?\C:\Games\Device'
    [ "$(key_location)" = 'C:\Games\Device' ] || fail "\\\\?\\ folder: the key names '$(key_location)'"
else
    mkdir -p "$drive_c/Games/Real"
    ln -s Real "$drive_c/Games/Linked"
    install 'C:\Games\Linked'
fi
key_exists || fail "linked folder: no key"
run "$dir/VelmUninstall.exe" --silent
[ "$rc" = 0 ] || fail "linked folder: exit $rc ($(cat "$work/stderr"))"
key_exists && fail "linked folder: the uninstall key is left"
[ -z "$(desktop_links)" ] || fail "linked folder: links left: $(desktop_links)"
rm -rf "$drive_c/Games/Real" "$drive_c/Games/Linked"

# --- 11. the first install into a folder of the player's own ---------------------------
# No install of ours there yet: the player's README.md and VERSION.txt, of
# the names the game writes, refuse the run before anything is written -
# named, byte for byte as they were, nothing of ours beside them, no link,
# no key. Moved away, the install goes in beside the player's other files,
# an update over it goes as ever, and the uninstaller leaves the player's
# files: it removes only what an install of ours wrote.
own="$drive_c/Games/Own"
own_sums() { (cd "$own" && find . -type f | LC_ALL=C sort | xargs md5sum); }
mkdir -p "$own/saves"
printf 'my own readme\n' >"$own/README.md"
printf 'my version notes\r\n' >"$own/VERSION.txt"
printf 'notes' >"$own/notes.txt"
printf 'slot' >"$own/saves/slot1.sav"
own_sums >"$work/own-before"
run "$program" --install 'C:\Games\Own' --silent
[ "$rc" = 1 ] || fail "player's files in the way: exit $rc"
[ "$(cat "$work/stderr")" = "[VelmSetup] Error: The folder already holds files that Velm would replace: README.md, VERSION.txt. Choose an empty folder or move them first." ] ||
    fail "player's files in the way: stderr '$(cat "$work/stderr")'"
[ ! -s "$work/stdout" ] || fail "player's files in the way: stdout '$(cat "$work/stdout")'"
own_sums | diff "$work/own-before" - >&2 || fail "player's files in the way: the folder changed"
[ -z "$(desktop_links)$(start_menu)" ] || fail "player's files in the way: links made: $(desktop_links) $(start_menu)"
key_exists && fail "player's files in the way: an uninstall key was made"
mkdir -p "$work/moved"
mv "$own/README.md" "$own/VERSION.txt" "$work/moved/"
own_sums >"$work/own-before"
install 'C:\Games\Own'
grep -E '^FILE=(notes.txt|saves)' "$dir/VelmInstallInfo.txt" && fail "the player's files are listed"
printf 'edited' >"$own/README.md" # ours now: an update replaces it
install 'C:\Games\Own'
cmp -s "$own/README.md" "$work/moved/README.md" && fail "the update kept the player's README.md"
[ "$(cat "$own/README.md")" != edited ] || fail "the update did not replace our README.md"
run "$dir/VelmUninstall.exe" --silent
[ "$rc" = 0 ] || fail "uninstall beside the player's files: exit $rc ($(cat "$work/stderr"))"
own_sums | diff "$work/own-before" - >&2 || fail "the uninstaller did not leave exactly the player's files"
rm -rf "$own"

# --- 12. where its log never goes -------------------------------------------------
# A link to a player's file, a second name of one, a player's file in the
# folder it removes from, and a folder of it reached through a link: refused
# as it starts, the reason once on stderr, the removal as without --log, the
# player's files byte for byte as they were and nothing made in the folder.
printf 'the player file\r\n' >"$drive_c/Games/theirs.txt"
cp "$drive_c/Games/theirs.txt" "$work/theirs.txt"
mkdir -p "$drive_c/logs"
rm -rf "$drive_c/logs/u-link.log" "$drive_c/logs/u-hard.log" "$drive_c/logs/to-saves" # a shared Wine prefix
ln -s "$drive_c/Games/theirs.txt" "$drive_c/logs/u-link.log" # made on the Linux side: Wine follows it
ln "$drive_c/Games/theirs.txt" "$drive_c/logs/u-hard.log"
while IFS='|' read -r what log reason; do
    install 'C:\Games\Logged'
    mkdir -p "$dir/saves"
    printf 'slot\r\n' >"$dir/saves/slot1.sav"
    ln -sfn "$dir/saves" "$drive_c/logs/to-saves"
    run "$dir/VelmUninstall.exe" --silent --log "$log"
    [ "$rc" = 0 ] || fail "log $what: exit $rc ($(cat "$work/stderr"))"
    [ "$(cat "$work/stderr")" = "[VelmUninstall] Cannot write the log $log: $reason" ] ||
        fail "log $what: stderr '$(cat "$work/stderr")'"
    cmp -s "$drive_c/Games/theirs.txt" "$work/theirs.txt" || fail "log $what: the player's file changed"
    [ "$(cd "$dir" && find . -type f)" = ./saves/slot1.sav ] ||
        fail "log $what: the folder holds $(cd "$dir" && find . -type f | tr '\n' ' ')"
    [ "$(cat "$dir/saves/slot1.sav")" = "$(printf 'slot\r\n')" ] || fail "log $what: the save changed"
    key_exists && fail "log $what: the uninstall key is left"
    rm -rf "$dir" "$drive_c/logs/to-saves"
done <<CASES
a link|C:\logs\u-link.log|it is a link
a hard link|C:\logs\u-hard.log|it has other names (a hard link)
a player's file in its folder|C:\Games\Logged\saves\slot1.sav|it lies in the install folder C:\Games\Logged
a link into its folder|C:\logs\to-saves\u.log|it lies in the install folder C:\Games\Logged
CASES
expect_file "$drive_c/Games/theirs.txt"
rm -f "$drive_c/Games/theirs.txt" "$drive_c/logs/u-link.log" "$drive_c/logs/u-hard.log"
# A folder no install list marks: the log opens there, and is closed as the
# uninstaller learns its folder, before it does anything; it then ends as
# it does without --log.
rm -rf "$drive_c/Games/Unlisted"
mkdir -p "$drive_c/Games/Unlisted"
cp "$work/VelmUninstall.exe" "$drive_c/Games/Unlisted/"
run "$drive_c/Games/Unlisted/VelmUninstall.exe" --silent --log 'C:\Games\Unlisted\u.log'
[ "$rc" = 1 ] || fail "log in an unlisted folder: exit $rc"
[ "$(cat "$work/stderr")" = '[VelmUninstall] Cannot write the log C:\Games\Unlisted\u.log: it lies in the install folder C:\Games\Unlisted
[VelmUninstall] Nothing to remove: no VelmInstallInfo.txt in C:\Games\Unlisted' ] ||
    fail "log in an unlisted folder: stderr '$(cat "$work/stderr")'"
tr -d '\r' <"$drive_c/Games/Unlisted/u.log" | sed 's/^[0-9-]* [0-9:.]*  //' >"$work/log-text"
grep -q '^Command line: ' "$work/log-text" || fail "log in an unlisted folder: its first lines are missing"
grep -q -E '^(Folder|Exit code)' "$work/log-text" &&
    fail "log in an unlisted folder: written on after it knew its folder: $(cat "$work/log-text")"
rm -rf "$drive_c/Games/Unlisted"

# --- 5. nobody to ask ------------------------------------------------------------------
if [ "$kind" = native ]; then
    install 'C:\Games\Asked'
    DISPLAY= run "$dir/VelmUninstall.exe" </dev/null
    [ "$rc" = 1 ] || fail "unanswered question: exit $rc"
    for f in velm.exe VelmUninstall.exe VelmInstallInfo.txt velm_version.txt; do expect_file "$dir/$f"; done
fi

[ "$failures" = 0 ] && echo "uninstall ($kind): ok"
exit "$failures"
