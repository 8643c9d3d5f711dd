# test_env.sh - sourced by the shell tests that run the real program: a
# throwaway world for one test run, and the waits they share.
#
#   . "$here/tests/test_env.sh"; enter_test_env native|windows
#
# Needs $here (the repository) and $work (a fresh folder, removed at exit).
# Natively HOME, the XDG folders and drive C: point into $work. Under Wine
# the prefix scripts/test.sh shares is used when WINEPREFIX names one;
# otherwise the test makes its own in $work. Sets drive_c (the C: drive as a
# Linux folder) and removes $work (and stops its own Wine) at exit.

enter_test_env() { # native|windows
    if [ "$1" = windows ]; then
        if [ -z "${WINEPREFIX:-}" ]; then
            export WINEPREFIX=$work/prefix HOME=$work/home
            mkdir -p "$HOME"
            "$here/scripts/wine-prefix.sh" "$WINEPREFIX" >/dev/null
            own_prefix=1
        fi
        drive_c=$WINEPREFIX/drive_c
    else
        export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config
        export XDG_DESKTOP_DIR=$work/home/Desktop
        export VELM_DRIVE_C=$work/drive_c
        mkdir -p "$HOME/Desktop" "$VELM_DRIVE_C"
        drive_c=$VELM_DRIVE_C
    fi
    trap leave_test_env EXIT
}

# Also called by a test's own exit handler, after its own clean-up.
leave_test_env() {
    [ -n "${own_prefix:-}" ] && WINEPREFIX=$WINEPREFIX /usr/lib/wine/wineserver -k >/dev/null 2>&1
    rm -rf "$work"
}

# Waits up to tenths (default 200) tenths of a second for a file; false when
# it never came.
wait_for_file() { # path [tenths]
    for _ in $(seq 1 "${2:-200}"); do
        [ -f "$1" ] && return 0
        sleep 0.1
    done
    [ -f "$1" ]
}

# Runs a program of the kind under test (under Wine: waits until Wine is
# idle, so that a copy the program started has ended too).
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
