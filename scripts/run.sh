#!/bin/sh
# make run / make run-windows: builds both programs, then opens the wizard of
# velm-setup (or of VelmSetup.exe under Wine) on this display. Without a
# display it runs the automated walkthrough on a private X server instead and
# says where its four pictures and the installed game are.
#   run.sh native|windows
. "$(dirname "$0")/common.sh"
kind=${1:-native}
configure_native build/native Release -DVELM_TESTS=OFF
cmake --build build/native -j "$JOBS"
if [ "$kind" = windows ]; then
    configure_windows build/windows-release "$ROOT/build/native/payload/velm_payload_windows.bin" \
        -DVELM_ASSETS_VPAK="$ROOT/build/native/velm_assets.vpak" -DVELM_TESTS=OFF
    cmake --build build/windows-release -j "$JOBS"
fi

run=$ROOT/build/run/$kind
shots=$ROOT/build/run/shots
mkdir -p "$run/home" "$run/drive_c" "$shots"
if [ "$kind" = windows ]; then
    export WINEPREFIX=$run/prefix HOME=$run/home
    [ -f "$WINEPREFIX/system.reg" ] || "$ROOT/scripts/wine-prefix.sh" "$WINEPREFIX" >/dev/null
    drive_c=$WINEPREFIX/drive_c
    program="$ROOT/scripts/wine-run.sh build/windows-release/VelmSetup.exe"
else
    # The Linux program's C: drive and home live under build/run/native.
    export HOME=$run/home XDG_DATA_HOME=$run/home/.local/share XDG_CONFIG_HOME=$run/home/.config
    export VELM_DRIVE_C=$run/drive_c
    drive_c=$VELM_DRIVE_C
    program=build/native/velm-setup
fi

set +e
if [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1; then
    echo "== the wizard of $kind Velm Setup (C: is $drive_c)"
    $program
    echo "(exit code $?)"
    echo "   installed game:   $drive_c/Games/Velm (or the folder you chose)"
else
    echo "== no display: the automated walkthrough on a private X server"
    start_xvfb
    rm -rf "$ROOT/build/autotest_install"
    rm -f "$shots/$kind"_*.png
    # Both programs resolve these relative folders against the repository.
    $program --autotest "build\\run\\shots\\$kind"
    echo "(exit code $?)"
    # Wine's own processes go before their X server does.
    [ "$kind" = windows ] && /usr/lib/wine/wineserver -k 2>/dev/null && /usr/lib/wine/wineserver -w 2>/dev/null
    kill "$XVFB_PID" 2>/dev/null
    echo "   pictures:         $(ls "$shots/$kind"_*.png 2>/dev/null | sed '2,$s/^/                     /')"
    echo "   installed game:   $ROOT/build/autotest_install/Velm"
    echo "   look at them with any image viewer, e.g. xdg-open $shots/${kind}_1_intro.png"
fi
