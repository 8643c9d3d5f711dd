#!/bin/sh
# VelmSetup.exe loads no DLL from its own folder or the current one, under
# Wine with Windows' search order for the planted names:
#   1. every DLL VelmSetup.exe imports the ordinary way is one of Windows'
#      known DLLs (which the loader takes from System32 only);
#   2. the control, a program that imports WINMM and loads opengl32.dll the
#      ordinary way, does load the plants beside it (so this test can fail);
#   3. VelmSetup.exe's silent install and its walkthrough, started in the
#      folder of the plants, load neither;
#   4. version.dll and zlib1.dll, which a plant beside the program does bring
#      in under Wine, come through Wine's own user32.dll, which imports them:
#      no DLL VelmSetup.exe imports names them.
#   dll_search_test.sh <VelmSetup.exe> <dll_plant.dll> <dll_plant_control.exe> <objdump>
# Needs an X server for the walkthrough (scripts/test.sh starts one).
set -u
program=$1
plant=$2
control=$3
objdump=$4
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/velm-dll-search.XXXXXX)
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

. "$here/tests/test_env.sh"
enter_test_env windows

# --- 1. the ordinary imports -------------------------------------------------
# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs of Windows
# 10 and 11, and ntdll, which every process has.
known=" advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32 kernel32 msctf msvcrt "
known="$known normaliz nsi ntdll ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32 shlwapi user32 "
known="$known wldap32 ws2_32 "
imports() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sed 's/\.dll$//'; }
imports "$control" | grep -qx winmm || fail "the control's imports do not show WINMM: $(imports "$control" | tr '\n' ' ')"
count=0
for dll in $(imports "$program"); do
    count=$((count + 1))
    case "$known" in
    *" $dll "*) ;;
    *) fail "VelmSetup.exe imports $dll.dll, which is not a known DLL: the loader would look for it beside the program" ;;
    esac
done
[ "$count" -gt 0 ] || fail "no imports read from $program"

# --- the plants --------------------------------------------------------------
# The program and its fonts package in a folder of their own, with a plant
# under each name; the runs start in that folder, so it is both the
# program's folder and the current one.
app=$work/app
mkdir -p "$app"
cp "$program" "$app/VelmSetup.exe"
cp "$(dirname "$program")/velm_assets.vpak" "$app/"
cp "$control" "$app/control.exe"
for name in winmm opengl32; do cp "$plant" "$app/$name.dll"; done
planted=winmm,opengl32

# A run that took a plant may hang (a start-up message box over a window
# that never came): each is ended after two minutes.
run() { # args... -> $work/stdout, $work/stderr, $rc
    (cd "$app" && WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;$planted=n,b" \
        timeout -k 5 120 "${VELM_WINE:-/usr/lib/wine/wine64}" "$@") >"$work/stdout" 2>"$work/stderr"
    rc=$?
    /usr/lib/wine/wineserver -w >/dev/null 2>&1
}
loaded() { (cd "$app" && find . -name '*.loaded' | sed 's|^\./||; s|\.loaded$||' | tr 'A-Z' 'a-z' | sort | tr '\n' ' '); }

# --- 2. the control loads them ---------------------------------------------------
run control.exe
[ "$rc" = 0 ] || fail "control: exit $rc ($(cat "$work/stderr"))"
found=$(loaded)
[ "$found" = "opengl32.dll winmm.dll " ] ||
    fail "the control loaded '$found', not both plants: the test cannot tell a planted DLL from a safe run"
rm -f "$app"/*.loaded

# --- 3. VelmSetup.exe loads neither ---------------------------------------------
run VelmSetup.exe --install 'C:\VelmPlanted' --silent
[ "$rc" = 0 ] || fail "silent install: exit $rc ($(cat "$work/stderr"))"
[ "$(cat "$work/stdout")" = "[VelmSetup] Installed Velm v0.2.17 Pre-Alpha (Build 27) to C:\\VelmPlanted" ] ||
    fail "silent install stdout: '$(cat "$work/stdout")'"
[ -f "$drive_c/VelmPlanted/velm.exe" ] || fail "silent install: no velm.exe"
[ -z "$(loaded)" ] || fail "the silent install loaded the plants: $(loaded)"
rm -f "$app"/*.loaded

mkdir -p "$drive_c/shots"
rm -f "$drive_c"/shots/planted_*.png
run VelmSetup.exe --autotest 'C:\shots\planted' --dir 'C:\VelmPlantedWalk'
[ "$rc" = 0 ] || fail "walkthrough: exit $rc ($(cat "$work/stderr"))"
for page in 1_intro 2_location 3_installing 4_complete; do
    [ -s "$drive_c/shots/planted_$page.png" ] || fail "walkthrough: no picture $page (no window?)"
done
[ -f "$drive_c/VelmPlantedWalk/velm.exe" ] || fail "walkthrough: no velm.exe"
[ -z "$(loaded)" ] || fail "the walkthrough loaded the plants: $(loaded)"

# --- 4. what Wine itself brings in ---------------------------------------------
# Under Wine a version.dll beside the program is loaded before main. Not for
# us: Wine's user32.dll imports version.dll and zlib1.dll, and Wine looks
# for its own DLLs' imports beside the program first. Windows' user32.dll
# imports neither, and everything VelmSetup.exe imports is a known DLL
# (section 1), which Windows takes from System32 with its imports, so on
# Windows nothing of ours brings them in. This holds that account: should a
# later Wine stop importing them, or an import of ours start to, it fails.
wine_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
wine_user32=$(imports "$wine_dlls/user32.dll" | tr '\n' ' ')
for dll in version zlib1; do
    case " $wine_user32" in
    *" $dll "*) ;;
    *) fail "Wine's user32.dll no longer imports $dll.dll (imports: $wine_user32): revisit the README's note" ;;
    esac
    imports "$program" | grep -qx "$dll" && fail "VelmSetup.exe imports $dll.dll itself"
done
# And the plant does load, through that import, with the plants of section 3.
cp "$plant" "$app/version.dll"
(cd "$app" && WINEDEBUG=-all,+loaddll WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;version=n,b" \
    timeout -k 5 120 "${VELM_WINE:-/usr/lib/wine/wine64}" VelmSetup.exe --help) >"$work/stdout" 2>"$work/loaddll"
/usr/lib/wine/wineserver -w >/dev/null 2>&1
grep -qi 'version.dll.*native' "$work/loaddll" ||
    fail "the planted version.dll did not load under Wine: the account above no longer holds ($(grep -i version "$work/loaddll"))"
rm -f "$app/version.dll" "$app"/*.loaded

rm -rf "$drive_c/VelmPlanted" "$drive_c/VelmPlantedWalk" "$drive_c"/shots/planted_*.png
if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "dll search: all checks passed"
