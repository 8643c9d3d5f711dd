# test_env.sh - sourced by the shell tests that run the real program: a
# throwaway world for one test run, and the waits and the folder snapshot
# they share.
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

# Every file and folder below a folder, each file with its bytes' digest
# (the info file's without its DIR= line, which names the folder).
snapshot() { # folder
    (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r f; do
        if [ -d "$f" ]; then
            printf '%s/\n' "$f"
        elif [ "$f" = ./VelmInstallInfo.txt ]; then
            printf '%s %s\n' "$f" "$(grep -v '^DIR=' "$f" | md5sum)"
        else
            printf '%s %s\n' "$f" "$(md5sum <"$f")"
        fi
    done)
}

# The waits poll for what they wait for, with deadlines generous enough for
# a loaded machine (a sanitizer build beside other jobs on two cores): a
# wait that ends on time costs nothing, and nothing is waited for by the
# clock alone.

# Waits up to seconds (default 120) for a file; false when it never came.
wait_for_file() { # path [seconds]
    wait_until "${2:-120}" test -f "$1"
}

# Waits up to seconds (default 120) for a line holding text in a file;
# false when it never came.
wait_for_line() { # file text [seconds]
    wait_until "${3:-120}" grep -q -F -- "$2" "$1"
}

# Runs the command every tenth of a second until it succeeds or the
# seconds have passed; its last status.
wait_until() { # seconds command...
    deadline=$(($(date +%s) + $1))
    shift
    until "$@"; do
        [ "$(date +%s)" -lt "$deadline" ] || return 1
        sleep 0.1
    done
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

# A throwaway self-signed code-signing certificate in folder: cert.pem,
# velm.pfx (its key under a random password that only ever travels in
# files) and password; the bare key is removed. False when openssl fails.
make_test_certificate() { # folder
    (
        umask 077
        od -An -tx1 -N16 /dev/urandom | tr -d ' \n' >"$1/password"
        openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Velm Test Signing" \
            -keyout "$1/key.pem" -out "$1/cert.pem" >/dev/null 2>&1 &&
            openssl pkcs12 -export -inkey "$1/key.pem" -in "$1/cert.pem" -out "$1/velm.pfx" \
                -passout "file:$1/password" >/dev/null 2>&1
        rc=$?
        rm -f "$1/key.pem"
        exit $rc
    )
}

# osslsigncode's check of a signed program against that certificate; its
# report in $work/verify.log.
signature_verifies() { # folder program
    osslsigncode verify -CAfile "$1/cert.pem" -in "$2" >"$work/verify.log" 2>&1
}
