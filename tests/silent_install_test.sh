#!/bin/sh
# Silent installs of the embedded demo game by the real program: the console
# line, the exit code, the files, the shortcuts and the uninstall entry; and
# the installed game's programs, started in the install folder; a program
# without its font package, or with a damaged one; runs that
# fail before anything is written (a small drive) or part-way (a corrupt
# entry, and a stored entry rewritten with its CRC-32, which only the digest
# finds); the silent repair and the folders it refuses.
#   silent_install_test.sh <velm-setup | VelmSetup.exe> native|windows [payload_fault]
set -u
program=$1
kind=$2
payload_fault=${3:-}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/velm-silent.XXXXXX)
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }
expect_file() { [ -f "$1" ] || fail "missing $1"; }
expect_no_file() { [ ! -e "$1" ] || fail "unexpected $1"; }

. "$here/tests/test_env.sh"
enter_test_env "$kind"
users=$drive_c/users

run() { # args... -> $work/stdout, $work/stderr, $rc
    if [ "$kind" = windows ]; then
        "$here/scripts/wine-run.sh" "$program" "$@" >"$work/stdout" 2>"$work/stderr"
        rc=$?
        /usr/lib/wine/wineserver -w >/dev/null 2>&1
    else
        "$program" "$@" >"$work/stdout" 2>"$work/stderr"
        rc=$?
    fi
}

start_in() { # folder program args... -> $work/stdout, $work/stderr, $rc
    folder=$1
    shift
    if [ "$kind" = windows ]; then
        (cd "$folder" && "$here/scripts/wine-run.sh" "$@") >"$work/stdout" 2>"$work/stderr"
        rc=$?
        /usr/lib/wine/wineserver -w >/dev/null 2>&1
    else
        (cd "$folder" && "$@") >"$work/stdout" 2>"$work/stderr"
        rc=$?
    fi
}

# --- 1. a full install ------------------------------------------------------
run --install 'C:\Games\Velm Full' --silent
[ "$rc" = 0 ] || fail "full install: exit $rc ($(cat "$work/stderr"))"
[ "$(cat "$work/stdout")" = "[VelmSetup] Installed Velm v0.2.17 Pre-Alpha (Build 27) to C:\\Games\\Velm Full" ] ||
    fail "full install stdout: '$(cat "$work/stdout")'"
[ ! -s "$work/stderr" ] || fail "full install stderr: '$(cat "$work/stderr")'"
dir="$drive_c/Games/Velm Full"
for f in velm.exe VelmLauncher.exe velm_server.exe VelmUninstall.exe README.md VERSION.txt velm_version.txt \
    VelmInstallInfo.txt; do
    expect_file "$dir/$f"
done
[ "$(cat "$dir/velm_version.txt")" = "$(printf 'build=27\r\nversion=v0.2.17 Pre-Alpha (Build 27)\r')" ] ||
    fail "version file: $(od -c "$dir/velm_version.txt" | head -3)"
head -2 "$dir/VelmInstallInfo.txt" | tr -d '\r' >"$work/info-head"
[ "$(cat "$work/info-head")" = "$(printf 'VERSION=Velm v0.2.17 Pre-Alpha (Build 27)\nDIR=C:\\Games\\Velm Full')" ] ||
    fail "info file head: $(cat "$work/info-head")"
files_listed=$(grep -c '^FILE=' "$dir/VelmInstallInfo.txt")
files_written=$(cd "$dir" && find . -type f ! -name velm_version.txt ! -name VelmInstallInfo.txt | wc -l)
[ "$files_listed" = "$files_written" ] || fail "info file lists $files_listed files, $files_written written"
grep -q '^FILE=velm_server.exe' "$dir/VelmInstallInfo.txt" || fail "server not listed"

if [ "$kind" = windows ]; then
    links=$(find "$users" -name '*.lnk' | sort)
    echo "$links" | grep -q '/Desktop/Velm.lnk$' || fail "no desktop link: $links"
    for l in "Velm.lnk" "Velm World Server.lnk" "Uninstall Velm.lnk"; do
        echo "$links" | grep -q "Programs/Velm/$l\$" || fail "no Start Menu link $l"
    done
    WINEDEBUG=-all /usr/lib/wine/wine64 reg export 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velm' \
        "$work/velm.reg" >/dev/null 2>&1
    /usr/lib/wine/wineserver -w >/dev/null 2>&1
    iconv -f UTF-16LE -t UTF-8 "$work/velm.reg" | tr -d '\r' | sed 's/^\xef\xbb\xbf//' >"$work/velm.txt"
    cat >"$work/expected.txt" <<REG
"DisplayName"="Velm (Pre-Alpha)"
"DisplayVersion"="0.2.17 (Build 27)"
"Publisher"="Velm Project"
"InstallLocation"="C:\\\\Games\\\\Velm Full"
"UninstallString"="\\"C:\\\\Games\\\\Velm Full\\\\VelmUninstall.exe\\""
"QuietUninstallString"="\\"C:\\\\Games\\\\Velm Full\\\\VelmUninstall.exe\\" --silent"
"DisplayIcon"="C:\\\\Games\\\\Velm Full\\\\VelmLauncher.exe"
REG
    # (the export lists values by name, not in write order)
    grep '^"' "$work/velm.txt" | grep -v -E '^"(EstimatedSize|NoModify|NoRepair)"' | sort >"$work/got.txt"
    sort "$work/expected.txt" >"$work/expected-sorted.txt"
    diff "$work/expected-sorted.txt" "$work/got.txt" >&2 || fail "registry values differ"
    grep -q '^"NoModify"=dword:00000001$' "$work/velm.txt" || fail "NoModify"
    grep -q '^"NoRepair"=dword:00000001$' "$work/velm.txt" || fail "NoRepair"
    grep -q '^"EstimatedSize"=dword:' "$work/velm.txt" || fail "EstimatedSize"
else
    expect_file "$HOME/Desktop/Velm.desktop"
    for l in "Velm" "Velm World Server" "Uninstall Velm"; do
        expect_file "$XDG_DATA_HOME/applications/Velm/$l.desktop"
    done
    grep -q "^SHORTCUT=Z:.*\\\\Desktop\\\\Velm.desktop" "$dir/VelmInstallInfo.txt" || fail "desktop SHORTCUT line"
    reg=$XDG_CONFIG_HOME/velm/registry/HKCU/Software/Microsoft/Windows/CurrentVersion/Uninstall/Velm.reg
    head -7 "$reg" >"$work/got.txt"
    cat >"$work/expected.txt" <<REG
DisplayName=Velm (Pre-Alpha)
DisplayVersion=0.2.17 (Build 27)
Publisher=Velm Project
InstallLocation=C:\\Games\\Velm Full
UninstallString="C:\\Games\\Velm Full\\VelmUninstall.exe"
QuietUninstallString="C:\\Games\\Velm Full\\VelmUninstall.exe" --silent
DisplayIcon=C:\\Games\\Velm Full\\VelmLauncher.exe
REG
    diff "$work/expected.txt" "$work/got.txt" >&2 || fail "registry file differs"
    grep -q '^EstimatedSize=[0-9]*$' "$reg" && grep -q '^NoModify=1$' "$reg" && grep -q '^NoRepair=1$' "$reg" ||
        fail "registry DWORD values"
fi

# --- 2. the installed programs start ----------------------------------------
# VelmLauncher.exe, velm.exe and velm_server.exe are one small program that
# appends "started <its file name> in <current folder>" to launch.log there.
for f in velm.exe velm_server.exe; do
    cmp -s "$dir/VelmLauncher.exe" "$dir/$f" || fail "$f is not the same program as VelmLauncher.exe"
done
cmp -s "$dir/VelmLauncher.exe" "$dir/VelmUninstall.exe" && fail "VelmUninstall.exe is the launcher's program"
rm -f "$dir/launch.log" # a Wine prefix may be shared with an earlier run
if [ "$kind" = windows ]; then
    # Wine names the folder in its Windows form: C:\... inside the prefix's
    # drive_c, or Z:\... when it maps it through the root.
    c_form='C:\Games\Velm Full'
    z_form="Z:$(cd "$dir" && pwd -P | tr / '\\')"
    # argv[0] | program as started | the name it logs
    cases='given|VelmLauncher.exe|VelmLauncher.exe
given|C:\Games\Velm Full\velm.exe|velm.exe
given|velm_server.exe|velm_server.exe'
else
    real=$(cd "$dir" && pwd -P)
    cases="given|./VelmLauncher.exe|VelmLauncher.exe
given|$dir/velm.exe|velm.exe
empty|./velm_server.exe|velm-program"
fi
: >"$work/expected.log"
while IFS='|' read -r argv0 started name; do
    if [ "$argv0" = empty ]; then
        start_in "$dir" bash -c 'exec -a "" "$0"' "$started"
    else
        start_in "$dir" "$started"
    fi
    [ "$rc" = 0 ] || fail "starting $started: exit $rc ($(cat "$work/stderr"))"
    if [ "$kind" = windows ]; then
        line=$(tail -n 1 "$dir/launch.log" 2>/dev/null)
        case $line in
        "started $name in $c_form" | "started $name in $z_form") printf '%s\n' "$line" >>"$work/expected.log" ;;
        *) fail "starting $started: launch.log ends in '$line'" ;;
        esac
    else
        printf 'started %s in %s\n' "$name" "$real" >>"$work/expected.log"
    fi
done <<CASES
$cases
CASES
[ -f "$dir/launch.log" ] || fail "no launch.log in $dir"
# One line a start, in the order started (launch.log is appended to).
cmp -s "$work/expected.log" "$dir/launch.log" ||
    fail "launch.log: '$(cat "$dir/launch.log" 2>/dev/null)', want '$(cat "$work/expected.log")'"
rm -f "$dir/launch.log"

# --- 3. nothing optional ----------------------------------------------------
run --no-server --no-shortcuts --no-uninst --install 'C:\Games\Lean' --silent
[ "$rc" = 0 ] || fail "lean install: exit $rc ($(cat "$work/stderr"))"
expect_file "$drive_c/Games/Lean/velm.exe"
expect_no_file "$drive_c/Games/Lean/velm_server.exe"
expect_no_file "$drive_c/Games/Lean/VelmUninstall.exe"
expect_no_file "$drive_c/Games/Lean/VelmInstallInfo.txt"
expect_file "$drive_c/Games/Lean/velm_version.txt"

# --- 3b. without the wizard's font package ----------------------------------
# The silent road draws nothing: a program whose velm_assets.vpak is
# missing or damaged installs as well, and says nothing of it.
alone="$work/alone"
for package in missing damaged; do
    rm -rf "$alone"
    mkdir -p "$alone"
    cp "$program" "$alone/"
    [ "$package" = damaged ] && head -c 4096 /dev/urandom >"$alone/velm_assets.vpak"
    whole_program=$program
    program=$alone/$(basename "$whole_program")
    run --no-shortcuts --no-uninst --install "C:\\Games\\Fonts $package" --silent
    program=$whole_program
    [ "$rc" = 0 ] || fail "font package $package: exit $rc ($(cat "$work/stderr"))"
    [ "$(cat "$work/stdout")" = "[VelmSetup] Installed Velm v0.2.17 Pre-Alpha (Build 27) to C:\\Games\\Fonts $package" ] ||
        fail "font package $package: stdout '$(cat "$work/stdout")'"
    [ ! -s "$work/stderr" ] || fail "font package $package: stderr '$(cat "$work/stderr")'"
    expect_file "$drive_c/Games/Fonts $package/velm.exe"
done
rm -rf "$alone"

# --- 3c. repairing an install -------------------------------------------------
# --repair <folder> --silent repairs an install of this release; a folder
# that holds none, or another release, is refused by name and left as it was.
repaired="$drive_c/Games/Velm Repair"
run --no-shortcuts --install 'C:\Games\Velm Repair' --silent
[ "$rc" = 0 ] || fail "install to repair: exit $rc ($(cat "$work/stderr"))"
printf 'damaged' >"$repaired/README.md"
rm -f "$repaired/VERSION.txt"
run --no-shortcuts --repair 'C:\Games\Velm Repair' --silent
[ "$rc" = 0 ] || fail "repair: exit $rc ($(cat "$work/stderr"))"
[ "$(cat "$work/stdout")" = '[VelmSetup] Repaired Velm v0.2.17 Pre-Alpha (Build 27) in C:\Games\Velm Repair: 2 files mended' ] ||
    fail "repair stdout: '$(cat "$work/stdout")'"
[ ! -s "$work/stderr" ] || fail "repair stderr: '$(cat "$work/stderr")'"
expect_file "$repaired/VERSION.txt"
[ "$(cat "$repaired/README.md")" != damaged ] || fail "repair: README.md left damaged"
run --no-shortcuts --repair 'C:\Games\Velm Repair' --silent
[ "$(cat "$work/stdout")" = '[VelmSetup] Repaired Velm v0.2.17 Pre-Alpha (Build 27) in C:\Games\Velm Repair: nothing to mend' ] ||
    fail "second repair stdout: '$(cat "$work/stdout")'"
# A repair mends the install as it was chosen: a lean one stays lean.
lean="$drive_c/Games/Velm Lean"
run --no-shortcuts --no-server --no-uninst --install 'C:\Games\Velm Lean' --silent
[ "$rc" = 0 ] || fail "lean install: exit $rc ($(cat "$work/stderr"))"
run --repair 'C:\Games\Velm Lean' --silent
[ "$rc" = 0 ] || fail "lean repair: exit $rc ($(cat "$work/stderr"))"
expect_no_file "$lean/velm_server.exe"
expect_no_file "$lean/VelmInstallInfo.txt"
expect_no_file "$lean/VelmUninstall.exe"
rm -rf "$lean"
mkdir -p "$drive_c/Games/Velm Other" "$drive_c/Games/Velm None"
cp -r "$repaired/." "$drive_c/Games/Velm Other/"
sed -i 's/^VERSION=Velm v0\.2\.17 Pre-Alpha (Build 27)/VERSION=Velm v0.2.16 Pre-Alpha (Build 26)/' \
    "$drive_c/Games/Velm Other/VelmInstallInfo.txt"
printf 'the player readme' >"$drive_c/Games/Velm None/README.md"
# what | arguments | exit | stderr
cases='no install|--repair|C:\Games\Velm None|1|[VelmSetup] Error: This folder holds no installation of Velm: C:\Games\Velm None
another release|--repair|C:\Games\Velm Other|1|[VelmSetup] Error: This folder holds Velm v0.2.16 Pre-Alpha (Build 26); this program repairs Velm v0.2.17 Pre-Alpha (Build 27): C:\Games\Velm Other
a folder that is not there|--repair|C:\Games\Velm Gone|1|[VelmSetup] Error: This folder holds no installation of Velm: C:\Games\Velm Gone'
(cd "$drive_c/Games" && find "Velm Other" "Velm None" -exec stat -c '%n %s %Y %i' {} + | sort) >"$work/refused-before"
while IFS='|' read -r what option folder code message; do
    run --no-shortcuts "$option" "$folder" --silent
    [ "$rc" = "$code" ] || fail "repair, $what: exit $rc"
    [ "$(cat "$work/stderr")" = "$message" ] || fail "repair, $what: stderr '$(cat "$work/stderr")'"
    [ ! -s "$work/stdout" ] || fail "repair, $what: stdout '$(cat "$work/stdout")'"
done <<CASES
$cases
CASES
(cd "$drive_c/Games" && find "Velm Other" "Velm None" -exec stat -c '%n %s %Y %i' {} + | sort) >"$work/refused-after"
cmp -s "$work/refused-before" "$work/refused-after" || fail "refused repairs changed the folders"
expect_no_file "$drive_c/Games/Velm Gone"
# The real program's --help names it. (--repair without --silent, or with
# its folder missing, opens the wizard: setup_test reads those command lines.)
run --help --repair
[ "$rc" = 0 ] || fail "--help --repair: exit $rc"
grep -q -- '--repair <folder> --silent' "$work/stdout" || fail "--help names no --repair: $(cat "$work/stdout")"
rm -rf "$repaired" "$drive_c/Games/Velm Other" "$drive_c/Games/Velm None"

# --- 4. a folder outside ASCII (read from the wide command line on Windows) --
LC_ALL=C.UTF-8 run --no-shortcuts --no-uninst --install 'C:\Spiele\Größe Welt' --silent
[ "$rc" = 0 ] || fail "non-ASCII install: exit $rc ($(cat "$work/stderr"))"
[ "$(cat "$work/stdout")" = "[VelmSetup] Installed Velm v0.2.17 Pre-Alpha (Build 27) to C:\Spiele\Größe Welt" ] ||
    fail "non-ASCII stdout: '$(cat "$work/stdout")'"
expect_file "$drive_c/Spiele/Größe Welt/velm.exe"

# --- 5. a file the running game holds open ------------------------------------
if [ "$kind" = native ]; then
    # The holder keeps the lock in a sleep whose pid it leaves behind.
    flock -x "$dir/velm.exe" -c "echo \$\$ >'$work/holder'; exec sleep 120" &
    holder=$!
    while [ ! -s "$work/holder" ]; do sleep 0.05; done
    run --install 'C:\Games\Velm Full' --silent
    kill "$(cat "$work/holder")" 2>/dev/null
    wait "$holder" 2>/dev/null
    [ "$rc" = 1 ] || fail "in-use install: exit $rc"
    [ "$(cat "$work/stderr")" = "[VelmSetup] Error: File is in use (close Velm/Server first): C:\\Games\\Velm Full\\velm.exe" ] ||
        fail "in-use stderr: '$(cat "$work/stderr")'"
fi
# A folder nobody may write to: /sys refuses new files even to root (under
# Wine as drive R:; a folder in it, since a drive root is refused first).
if [ "$kind" = windows ]; then
    ln -sfn /sys "$WINEPREFIX/dosdevices/r:"
    run --install 'R:\kernel' --silent
    rm -f "$WINEPREFIX/dosdevices/r:"
else
    VELM_DRIVE_R=/sys run --install 'R:\kernel' --silent
fi
[ "$rc" = 1 ] || fail "read-only install: exit $rc"
[ "$(cat "$work/stderr")" = "[VelmSetup] Error: Access denied (try another folder or run as Administrator)" ] ||
    fail "read-only stderr: '$(cat "$work/stderr")'"

# --- 6. keeping to the folder -----------------------------------------------
# A folder text that does not fit is refused whole: under a 250-character
# folder, 263 characters in all would otherwise be cut to the parent.
long_parent=$(printf 'L%.0s' $(seq 1 250))
mkdir -p "$drive_c/$long_parent"
printf 'the player readme' >"$drive_c/$long_parent/README.md"
long_text="C:\\$long_parent\\$(printf 'x%.0s' $(seq 1 9))"
run --install "$long_text" --silent
[ "$rc" = 1 ] || fail "long folder text: exit $rc"
[ "$(cat "$work/stderr")" = "[VelmSetup] Error: Path too long: $long_text" ] ||
    fail "long folder text stderr: '$(cat "$work/stderr")'"
[ "$(cat "$drive_c/$long_parent/README.md")" = "the player readme" ] || fail "long folder text: README overwritten"
[ "$(ls "$drive_c/$long_parent" | wc -l)" = 1 ] || fail "long folder text: something was written"

# A control character in the folder text (Windows refuses them in names; a
# line feed would add a line to the info file) and a drive root are refused
# before anything is written. "C:" is the current folder of drive C:, as
# GetFullPathNameW has it: its root only when the current folder is on
# another drive.
mkdir -p "$drive_c/Games/Here"
ls -A "$drive_c/Games" >"$work/games-before"
lf='
'
run --no-shortcuts --install "C:\\Games\\Velm LF${lf}SHORTCUT=C:\\Other.lnk" --silent
[ "$rc" = 1 ] || fail "line feed in the folder: exit $rc"
[ "$(cat "$work/stderr")" = "[VelmSetup] Error: The folder name holds a control character: C:\\Games\\Velm LF\\x0aSHORTCUT=C:\\Other.lnk" ] ||
    fail "line feed stderr: '$(cat "$work/stderr")'"
for root in 'C:' 'C:\' 'C:/' 'C:\Games\..'; do
    run --no-shortcuts --install "$root" --silent
    [ "$rc" = 1 ] || fail "drive root $root: exit $rc"
    [ "$(cat "$work/stderr")" = "[VelmSetup] Error: Cannot install into the root of a drive: C:\\" ] ||
        fail "drive root $root stderr: '$(cat "$work/stderr")'"
done
ls -A "$drive_c/Games" | diff "$work/games-before" - >/dev/null || fail "refused folder texts wrote: $(ls -A "$drive_c/Games")"
expect_no_file "$drive_c/velm.exe"
expect_no_file "$drive_c/VelmInstallInfo.txt"
for text in 'C:' 'C:Velm'; do
    rm -rf "$drive_c/Games/Here"/*
    start_in "$drive_c/Games/Here" "$program" --no-shortcuts --install "$text" --silent
    [ "$text" = C: ] && want='C:\Games\Here' || want='C:\Games\Here\Velm'
    [ "$rc" = 0 ] || fail "$text from C:\Games\Here: exit $rc ($(cat "$work/stderr"))"
    [ "$(cat "$work/stdout")" = "[VelmSetup] Installed Velm v0.2.17 Pre-Alpha (Build 27) to $want" ] ||
        fail "$text from C:\Games\Here stdout: '$(cat "$work/stdout")'"
    [ "$text" = C: ] && info="$drive_c/Games/Here/VelmInstallInfo.txt" ||
        info="$drive_c/Games/Here/Velm/VelmInstallInfo.txt"
    grep -qxF "DIR=$want$(printf '\r')" "$info" || fail "$text: DIR= is not the full path: $(grep DIR= "$info")"
done
# The uninstall key records the same full path.
if [ "$kind" = windows ]; then
    WINEDEBUG=-all /usr/lib/wine/wine64 reg export 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velm' \
        "$work/here.reg" >/dev/null 2>&1
    /usr/lib/wine/wineserver -w >/dev/null 2>&1
    location=$(iconv -f UTF-16LE -t UTF-8 "$work/here.reg" | tr -d '\r' | grep '^"InstallLocation"=')
    [ "$location" = '"InstallLocation"="C:\\Games\\Here\\Velm"' ] || fail "C:Velm key: $location"
else
    location=$(grep '^InstallLocation=' "$XDG_CONFIG_HOME/velm/registry/HKCU/Software/Microsoft/Windows/CurrentVersion/Uninstall/Velm.reg")
    [ "$location" = 'InstallLocation=C:\Games\Here\Velm' ] || fail "C:Velm key: $location"
fi
rm -rf "$drive_c/Games/Here"

# A link in the install folder (under Wine a Linux link to a folder is a
# junction): never followed, and the earlier install stays whole.
linked="$drive_c/Games/Linked"
outside="$work/outside"
mkdir -p "$outside/props"
printf 'theirs' >"$outside/x.doc"
run --no-shortcuts --install 'C:\Games\Linked' --silent
[ "$rc" = 0 ] || fail "link setup install: exit $rc ($(cat "$work/stderr"))"
mv "$linked/assets" "$work/assets-aside"
ln -s "$outside" "$linked/assets"
printf 'FILE=assets/x.doc\r\n' >>"$linked/VelmInstallInfo.txt"
run --no-shortcuts --install 'C:\Games\Linked' --silent
[ "$rc" = 1 ] || fail "linked assets: exit $rc"
[ "$(cat "$work/stderr")" = "[VelmSetup] Error: Not following a link or junction in the install folder: C:\\Games\\Linked\\assets" ] ||
    fail "linked assets stderr: '$(cat "$work/stderr")'"
[ "$(cat "$outside/x.doc" 2>/dev/null)" = theirs ] || fail "linked assets: the outside file was touched"
[ -d "$outside/props" ] || fail "linked assets: an outside folder was removed"
[ "$(ls "$outside" | wc -l)" = 2 ] || fail "linked assets: something was written outside: $(ls "$outside")"
expect_file "$linked/README.md"
rm "$linked/assets"
mv "$work/assets-aside" "$linked/assets"
if [ "$kind" = native ]; then
    # (Wine shows only links to folders as reparse points.)
    for f in README.md velm_version.txt VelmInstallInfo.txt; do
        rm -f "$linked/$f"
        ln -s "$outside/x.doc" "$linked/$f"
        run --no-shortcuts --install 'C:\Games\Linked' --silent
        [ "$rc" = 0 ] || fail "linked $f: exit $rc ($(cat "$work/stderr"))"
        [ "$(cat "$outside/x.doc")" = theirs ] || fail "linked $f: the outside file was overwritten"
        [ -f "$linked/$f" ] && [ ! -L "$linked/$f" ] || fail "linked $f: not made fresh"
    done
fi

# --- 7. the setup program's file cut short on disk ---------------------------
# Cut in the middle of its payload: the system refuses to start it (or it
# stops before its first step); either way nothing is installed.
cut_program="$work/cut-$(basename "$program")"
head -c $(($(stat -c %s "$program") / 2)) "$program" >"$cut_program"
chmod +x "$cut_program"
whole_program=$program
program=$cut_program
run --install 'C:\Games\Cut Short' --silent
program=$whole_program
[ "$rc" != 0 ] || fail "cut program: exit 0"
grep -q Installed "$work/stdout" && fail "cut program: '$(cat "$work/stdout")'"
expect_no_file "$drive_c/Games/Cut Short"

# --- 8. a drive too small for the game ---------------------------------------
# A 600 KiB drive R: (a tmpfs; root only): the run checks the room first and
# fails with the wizard's text before anything is written.
small="$work/small-drive"
# A tmpfs of $1 as drive R:, a first install onto it refused up front with
# the space text and nothing written; $2 names the case. Skipped (said)
# where a tmpfs cannot be mounted.
install_on_small_drive() {
    mkdir -p "$small"
    if [ "$(id -u)" != 0 ] || ! mount -t tmpfs -o size="$1" tmpfs "$small" 2>/dev/null; then
        echo "silent install ($kind): mounting a tmpfs is not permitted here, the $2 case is skipped"
        return
    fi
    if [ "$kind" = windows ]; then
        ln -sfn "$small" "$WINEPREFIX/dosdevices/r:"
        run --no-shortcuts --install 'R:\Velm' --silent
        rm -f "$WINEPREFIX/dosdevices/r:"
    else
        VELM_DRIVE_R=$small run --no-shortcuts --install 'R:\Velm' --silent
    fi
    [ "$rc" = 1 ] || fail "$2: exit $rc"
    [ "$(cat "$work/stderr")" = "[VelmSetup] Error: Not enough free disk space on the selected drive." ] ||
        fail "$2 stderr: '$(cat "$work/stderr")'"
    [ -z "$(find "$small" -type f)" ] || fail "$2: files written: $(find "$small" -type f | head -5)"
    umount "$small"
}
install_on_small_drive 600k "small drive"

# --- 8b. a drive too small by blocks, large enough by bytes -------------------
# The game's files in 4 KiB pages take more than their bytes: a tmpfs R:
# with room for the bytes and the 1 MiB margin, and two pages more, but not
# for the pages, refuses the first install up front.
bytes=0
pages=0
grep '^FILE=' "$dir/VelmInstallInfo.txt" | tr -d '\r' | sed 's/^FILE=//' | tr '\\' / >"$work/game-files"
while IFS= read -r name; do
    size=$(stat -c %s "$dir/$name") || fail "blocks drive: no $name"
    bytes=$((bytes + size))
    pages=$((pages + (size + 4095) / 4096))
done <"$work/game-files"
[ $((pages * 4096 - bytes)) -gt 65536 ] || fail "blocks drive: the game's pages are not enough above its bytes"
size_kib=$(((bytes + 1048576 + 4095) / 4096 * 4 + 8))
install_on_small_drive "${size_kib}k" "blocks drive ($size_kib KiB for $bytes bytes)"

# --- 9. a run that fails part-way --------------------------------------------
# The last entry corrupt: the run undoes everything it wrote, so the folder
# it made is gone again. Then an entry rewritten so that it passes its own
# CRC-32: the run fails with the payload's error, and leaves nothing either.
if [ -n "$payload_fault" ]; then
    last=$(grep '^FILE=' "$dir/VelmInstallInfo.txt" | tail -n 1 | tr -d '\r' | sed 's/^FILE=//')
    broken_program="$work/broken-$(basename "$program")"
    "$payload_fault" "$program" "$last" "$broken_program" || fail "payload_fault failed"
    whole_program=$program
    program=$broken_program
    run --no-shortcuts --install 'C:\Games\Broken' --silent
    program=$whole_program
    broken="$drive_c/Games/Broken"
    [ "$rc" = 1 ] || fail "corrupt entry: exit $rc"
    [ "$(cat "$work/stderr")" = "[VelmSetup] Error: Integrity check (CRC32) failed for $last" ] ||
        fail "corrupt entry stderr: '$(cat "$work/stderr")'"
    expect_no_file "$broken"

    # A stored entry's byte and its CRC-32 rewritten, the whole digest left
    # as it was: the entry passes its own check; the silent run reads the
    # payload once, and its read finds the change at the archive's end.
    rewritten_program="$work/rewritten-$(basename "$program")"
    changed=$("$payload_fault" --rewrite "$program" - "$rewritten_program") || fail "payload_fault --rewrite failed"
    whole_program=$program
    program=$rewritten_program
    run --no-shortcuts --install 'C:\Games\Rewritten' --silent
    program=$whole_program
    [ "$rc" = 1 ] || fail "rewritten entry $changed: exit $rc"
    [ "$(cat "$work/stderr")" = "[VelmSetup] Error: Embedded installer archive is missing or corrupt." ] ||
        fail "rewritten entry $changed: stderr '$(cat "$work/stderr")'"
    expect_no_file "$drive_c/Games/Rewritten"
else
    echo "silent install ($kind): no payload_fault, the corrupt-entry case is skipped"
fi

# --- 9. a log for support ------------------------------------------------------
# --log: the program and its command line, the folder and the choices, every
# log line of the run (not only the last 16), the result and the exit code;
# each line with its time, text only (no key, nothing of the payload).
mkdir -p "$drive_c/logs"
run --install 'C:\Games\Velm Logged' --silent --no-shortcuts --log 'C:\logs\setup.log'
[ "$rc" = 0 ] || fail "logged install: exit $rc ($(cat "$work/stderr"))"
log=$drive_c/logs/setup.log
tr -d '\r' <"$log" | sed 's/^[0-9-]* [0-9:.]*  //' >"$work/log-text"
for line in 'Velm Setup v0.2.17 Pre-Alpha (Build 27)' \
    'Command line: "--install" "C:\Games\Velm Logged" "--silent" "--no-shortcuts" "--log" "C:\logs\setup.log"' \
    'Installing into C:\Games\Velm Logged: world server yes, desktop shortcut no, Start Menu shortcuts no, uninstaller yes' \
    'Install succeeded' 'Installed Velm v0.2.17 Pre-Alpha (Build 27) to C:\Games\Velm Logged' 'Exit code 0'; do
    grep -q -x -F "$line" "$work/log-text" || fail "log: no line '$line'"
done
logged_files=$(grep -c '^\[OK\] ' "$work/log-text")
written=$(cd "$drive_c/Games/Velm Logged" && find . -type f ! -name velm_version.txt ! -name VelmInstallInfo.txt | wc -l)
# one [OK] line per file, and one for the registration
[ "$logged_files" = $((written + 1)) ] || fail "log: $logged_files [OK] lines for $written files"
[ "$(grep -c -v '^[0-9]\{4\}-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.[0-9]\{3\}  ' "$log")" = 0 ] ||
    fail "log: lines without their time"
LC_ALL=C grep -q '[^[:print:]'"$(printf '\r')"']' "$log" && fail "log: bytes that are not text"
key=$here/build/keys/payload.key
if [ -f "$key" ]; then
    grep -q -i -F "$(tr -d ' \r\n' <"$key")" "$log" && fail "log: the payload key"
fi
# A failed run: its error and exit code 1; the old log is replaced.
run --install 'C:\' --silent --log 'C:\logs\setup.log'
[ "$rc" = 1 ] || fail "failed logged install: exit $rc"
tr -d '\r' <"$log" | sed 's/^[0-9-]* [0-9:.]*  //' >"$work/log-text"
for line in 'Error: Cannot install into the root of a drive: C:\' 'Install failed' 'Exit code 1'; do
    grep -q -x -F "$line" "$work/log-text" || fail "failed run's log: no line '$line' in $(cat "$work/log-text")"
done
grep -q 'Velm Logged' "$work/log-text" && fail "failed run's log: the earlier log was not replaced"
# A log that cannot be written is said, and the install goes on.
run --install 'C:\Games\Velm Logged' --silent --no-shortcuts --log 'C:\no such folder\setup.log'
[ "$rc" = 0 ] || fail "unwritable log: exit $rc"
grep -q -F '[VelmSetup] Cannot write the log C:\no such folder\setup.log (Windows error 3)' "$work/stderr" ||
    fail "unwritable log: stderr '$(cat "$work/stderr")'"

# Where the log never goes: what stands at its path that is not a plain
# file of its own, and the files of an install of ours. Each is refused with
# its reason, once, on stderr; the install runs as it does without --log; and
# what stands there is as it was, byte for byte, a link's file too.
logs=$drive_c/logs
full="$drive_c/Games/Velm Full" # installed in 1., with its install list
printf 'the player file\r\n' >"$drive_c/theirs.txt"
cp "$drive_c/theirs.txt" "$work/theirs.txt"
rm -rf "$logs/link.log" "$logs/hard.log" "$logs/folder.log" "$logs/pipe.log" "$logs/to-assets" # a shared Wine prefix
ln -s "$drive_c/theirs.txt" "$logs/link.log" # made on the Linux side: Wine follows it
ln "$drive_c/theirs.txt" "$logs/hard.log"
mkdir "$logs/folder.log"
ln -s "$full/assets" "$logs/to-assets" # a folder of the install reached from outside it
asset=$(cd "$full/assets" && find . -type f | sort | head -n 1 | sed 's|^\./||')
[ -n "$asset" ] || fail "no asset in $full/assets"
# what | --log | the reason | what stands there (Linux path)
cases="a link|C:\\logs\\link.log|it is a link|$logs/link.log
a hard link|C:\\logs\\hard.log|it has other names (a hard link)|$logs/hard.log
a folder|C:\\logs\\folder.log|not a regular file|$logs/folder.log
the game's program|C:\\Games\\Velm Full\\velm.exe|it lies in the install folder C:\\Games\\Velm Full|$full/velm.exe
the install list|C:\\Games\\Velm Full\\VelmInstallInfo.txt|it lies in the install folder C:\\Games\\Velm Full|$full/VelmInstallInfo.txt
an asset through a link|C:\\logs\\to-assets\\$(printf '%s' "$asset" | tr / '\\')|it lies in the install folder C:\\Games\\Velm Full|$full/assets/$asset"
if [ "$kind" = native ]; then
    mkfifo "$logs/pipe.log"
    # As root a node of /dev/null's own device: a fault would otherwise cost
    # the machine its /dev/null. Others cannot replace /dev/null itself.
    device=/dev/null
    if [ "$(id -u)" = 0 ] && mknod "$work/null" c 1 3; then device=$work/null; fi
    cases="$cases
a pipe|C:\\logs\\pipe.log|not a regular file|$logs/pipe.log
a device|Z:$(printf '%s' "$device" | tr / '\\')|not a regular file|$device"
fi
# The kind, identity, names and size of what stands at a path (not
# followed), and the bytes of a file.
fingerprint() {
    stat -c '%F %d:%i %h %s %t:%T' "$1" 2>&1
    if [ -f "$1" ] && [ ! -L "$1" ]; then md5sum <"$1"; fi
}
while IFS='|' read -r what log reason there; do
    before=$(fingerprint "$there")
    run --install 'C:\Games\Velm Logged' --silent --no-shortcuts --log "$log"
    [ "$rc" = 0 ] || fail "log $what: exit $rc"
    [ "$(cat "$work/stdout")" = "[VelmSetup] Installed Velm v0.2.17 Pre-Alpha (Build 27) to C:\\Games\\Velm Logged" ] ||
        fail "log $what: stdout '$(cat "$work/stdout")'"
    [ "$(cat "$work/stderr")" = "[VelmSetup] Cannot write the log $log: $reason" ] ||
        fail "log $what: stderr '$(cat "$work/stderr")'"
    [ "$(fingerprint "$there")" = "$before" ] || fail "log $what: $there changed: $(fingerprint "$there")"
    cmp -s "$drive_c/theirs.txt" "$work/theirs.txt" || fail "log $what: the player's file changed"
done <<CASES
$cases
CASES
[ "$(stat -c %F /dev/null)" = "character special file" ] || fail "/dev/null is no longer a device"
rm -rf "$logs/link.log" "$logs/hard.log" "$logs/folder.log" "$logs/pipe.log" "$logs/to-assets"

# A log in the folder a run installs into, one no install of ours has used
# yet, as it is named and through a link: closed before the run writes
# there, said once; the install as without --log.
rm -rf "$drive_c/Games/Velm Fresh" "$drive_c/Games/Velm Fresh 2" "$logs/to-fresh"
mkdir -p "$drive_c/Games/Velm Fresh" "$drive_c/Games/Velm Fresh 2"
ln -s "$drive_c/Games/Velm Fresh 2" "$logs/to-fresh"
while IFS='|' read -r folder log file; do
    run --install "$folder" --silent --no-shortcuts --log "$log"
    [ "$rc" = 0 ] || fail "log in $folder: exit $rc ($(cat "$work/stderr"))"
    [ "$(cat "$work/stderr")" = "[VelmSetup] Cannot write the log $log: it lies in the install folder $folder" ] ||
        fail "log in $folder: stderr '$(cat "$work/stderr")'"
    expect_file "$drive_c/Games/$file/velm.exe"
    tr -d '\r' <"$drive_c/Games/$file/setup.log" | sed 's/^[0-9-]* [0-9:.]*  //' >"$work/log-text"
    grep -q -F "Installing into $folder: " "$work/log-text" || fail "log in $folder: its first lines are missing"
    grep -q -E '^(\[OK\]|Install succeeded|Exit code)' "$work/log-text" &&
        fail "log in $folder: written on after the run began: $(cat "$work/log-text")"
done <<CASES
C:\\Games\\Velm Fresh|C:\\Games\\Velm Fresh\\setup.log|Velm Fresh
C:\\Games\\Velm Fresh 2|C:\\logs\\to-fresh\\setup.log|Velm Fresh 2
CASES
rm -f "$logs/to-fresh"

[ "$failures" = 0 ] && echo "silent install ($kind): ok"
exit "$failures"
