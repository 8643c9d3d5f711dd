#!/bin/sh
# make run: builds both programs and installs the embedded demo game with
# each, silently: natively into build/run/native, then VelmSetup.exe under
# Wine into a throwaway Wine prefix's C:\Games\Velm.
. "$(dirname "$0")/common.sh"
configure_native build/native Release
cmake --build build/native -j "$JOBS"
configure_windows build/windows "$ROOT/build/native/payload/velm_payload_windows.bin" \
    -DVELM_ASSETS_VPAK="$ROOT/build/native/velm_assets.vpak"
cmake --build build/windows -j "$JOBS"

run=$ROOT/build/run
rm -rf "$run"
mkdir -p "$run/native/home" "$run/native/drive_c"
echo "== velm-setup --install 'C:\\Games\\Velm' --silent   (C: is $run/native/drive_c)"
set +e
HOME=$run/native/home XDG_DATA_HOME=$run/native/home/.local/share XDG_CONFIG_HOME=$run/native/home/.config \
    VELM_DRIVE_C=$run/native/drive_c build/native/velm-setup --install 'C:\Games\Velm' --silent
echo "(exit code $?)"
echo "   installed files:  $run/native/drive_c/Games/Velm"
echo "   shortcuts:        $run/native/home/Desktop, $run/native/home/.local/share/applications/Velm"
echo "   uninstall entry:  $run/native/home/.config/velm/registry/HKCU/Software/Microsoft/Windows/CurrentVersion/Uninstall/Velm.reg"

export WINEPREFIX=$run/wine/prefix HOME=$run/wine/home
mkdir -p "$HOME"
"$ROOT/scripts/wine-prefix.sh" "$WINEPREFIX" >/dev/null
echo "== VelmSetup.exe --install 'C:\\Games\\Velm' --silent   (under Wine)"
scripts/wine-run.sh build/windows/VelmSetup.exe --install 'C:\Games\Velm' --silent
echo "(exit code $?)"
/usr/lib/wine/wineserver -w 2>/dev/null
echo "   installed files:  $WINEPREFIX/drive_c/Games/Velm"
echo "   shortcuts:        $(find "$WINEPREFIX/drive_c/users" -name '*.lnk' 2>/dev/null | sed 's/^/                     /' | sed '1s/^ *//')"
