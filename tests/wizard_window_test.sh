#!/bin/sh
# The wizard in a real window, used the way a person uses it: mouse clicks
# and typing sent to the X server with xdotool. Run under its own X server
# (ctest wraps it in tests/on_xvfb.sh).
#   wizard_window_test.sh <velm-setup | VelmSetup.exe> [native|windows] [hold_folder_lock]
#
# 1. intro -> location; the folder is typed (the
#    default backspaced away, "?" and "|" ignored); the desktop shortcut is
#    unticked; Install; on the completion page the world server is ticked;
#    Finish. Then: the files, no desktop shortcut, and launch.log showing the
#    server started first, then the launcher, both in the install folder;
#    the log's "First frame" line, once, after the wizard's start.
# 2. Browse... with a stand-in folder picker: the picked folder gets \Velm
#    (native only: under Wine the picker is the system's own dialog).
# 3. Quit Setup on the intro page ends the program with exit code 0, and so
#    does Escape (on the intro page, and on the location page).
# 4. Without a display: the start-up message on stderr and exit code 1
#    (native only).
# 5. Quick hands at 15 frames a second (VELM_MAX_FPS): every click and key
#    held 10 ms, so that most go down and up between two frames; the same
#    road as in 1 must still install and finish.
# 6. The keyboard alone: Enter goes on, Tab into the folder field selects
#    it, typing replaces it and the arrows move the caret; Tab and Space
#    untick the desktop shortcut, Shift+Tab wraps round to Install, Enter
#    installs and Enter on the completion page finishes.
# 7. Hasty hands: a double-click on "Choose Install Location >" shows the
#    location page and installs nothing (its second click lands where
#    "Install Velm >" is), and the page then installs as usual; a held
#    Enter on the intro page goes on to the location page and no further.
# 8. Cancel (with hold_folder_lock holding the folder, so that the run
#    waits for it and goes on until it is stopped): Cancel, No, and the run
#    goes on; Cancel, Yes, and the worker stops; the page shows the
#    cancelled run, the window stays until then; Back, Escape: exit code 1,
#    the worker's end in the log before the program's. Under Wine also the
#    close box twice (Alt+F4): the question, then the end once the worker
#    has ended, exit code 1.
set -u
program=$1
kind=${2:-native}
hold_lock=${3:-}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/velm-window.XXXXXX)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pid=
. "$here/tests/test_env.sh"
enter_test_env "$kind"
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    leave_test_env
}
trap cleanup EXIT
# Started in the background: exec, so that $! is the program itself.
if [ "$kind" = windows ]; then
    run_program() { exec "$here/scripts/wine-run.sh" "$program" "$@"; }
else
    run_program() { exec "$program" "$@"; }
fi
[ -n "${DISPLAY:-}" ] || {
    echo "no X display: run under tests/on_xvfb.sh" >&2
    exit 1
}

# Positions in the 980 x 640 window: content column x 30, width 920, top 102,
# bottom buttons at y 594.
INTRO_NEXT="850 610"
INTRO_QUIT="90 610"
FOLDER_FIELD="429 172"
BROWSE="873 172"
DESKTOP_ROW="100 456"
INSTALL="855 610"
CANCEL="880 610"
BACK="90 610"
QUESTION_YES="519 376"
QUESTION_NO="641 376"
SERVER_ROW="120 458"
FINISH="865 610"

# Nothing here waits by the clock alone: each step waits for what it needs
# (the window, new frames, a line in the program's --log, the program's
# end), with deadlines a loaded machine does not reach.
start_wizard() { # args...
    rm -f "$log"
    run_program --log 'C:\wizard.log' "$@" >"$work/stdout" 2>"$work/stderr" &
    pid=$!
    window=
    find_window() {
        kill -0 "$pid" 2>/dev/null || return 0 # ended: no window will come
        window=$(xdotool search --onlyvisible --name '^Velm Setup - ' 2>/dev/null | head -1)
        [ -n "$window" ]
    }
    wait_until 120 find_window
    [ -n "$window" ] || {
        fail "no window appeared on $DISPLAY ($(xdotool getdisplaygeometry >/dev/null 2>&1 && echo server alive || echo server gone); $(cat "$work/stderr"))"
        return 1
    }
    # The fonts are baked before the first frame (seconds in a sanitizer
    # build on a busy machine), and input sent earlier would be seen all in
    # one frame: wait until the wizard draws (before the first frame the
    # window shows whatever was on the screen, and that stands still).
    frames 3
    # By then the log marks the first frame on the screen.
    wait_for_line "$log" "  First frame" || fail "no 'First frame' line in the log: $(cat "$log")"
}

# The window's picture, into $work/picture; false once the window is gone.
picture() { xwd -silent -id "$window" >"$work/picture" 2>/dev/null && [ -s "$work/picture" ]; }

# Waits until the wizard has drawn count (default 2) new frames: its
# animated backdrop changes the window's picture every frame, and raylib
# reads the input after each frame, so the second new frame has seen an
# event sent before the wait. Ends at once when the window is gone.
frames() { # [count]
    left=${1:-2}
    picture || return 0
    last=$(md5sum <"$work/picture")
    new_frame() {
        picture || return 0
        now=$(md5sum <"$work/picture")
        [ "$now" != "$last" ] || return 1
        last=$now
        left=$((left - 1))
        [ "$left" -le 0 ]
    }
    wait_until 120 new_frame || fail "the wizard drew no new frame"
}

# The pointer arrives and the button goes down, then it comes up, each seen
# by a frame of its own (a press and release in one frame is no click; the
# pointer's move comes before the press in the same poll).
click() { # x y
    xdotool mousemove --window "$window" "$1" "$2"
    xdotool mousedown 1
    frames
    xdotool mouseup 1
    frames
}

# A key is pressed and let go at once, then two frames are waited for: the
# wizard takes keys as events, and a key held across slow frames would
# repeat (the X server's auto-repeat), which a loaded machine must not turn
# into a second Tab.
key() { # keysym
    xdotool key "$1"
    frames
}

# The same, held for 10 ms only: at 15 frames a second the press and the
# release come in one poll. The frames around it are waited for, not a time.
quick_click() { # x y
    xdotool mousemove --window "$window" "$1" "$2"
    frames
    xdotool mousedown 1
    sleep 0.01
    xdotool mouseup 1
    frames
}

quick_key() { # keysym
    xdotool keydown "$1"
    sleep 0.01
    xdotool keyup "$1"
    sleep 0.01
}

# Checks an install in $1 made without a desktop shortcut, then the wizard's
# exit code 0 ($2 names the road).
check_road() { # folder what
    [ "$rc" = 0 ] || fail "$2: wizard exit code $rc ($(cat "$work/stderr"))"
    [ -f "$1/velm.exe" ] || fail "$2: nothing installed in $1 ($(ls "$drive_c"))"
    if [ "$kind" = windows ]; then
        [ -z "$(find "$drive_c/users" -path '*/Desktop/*' -iname 'Velm*.lnk' 2>/dev/null)" ] ||
            fail "$2: a desktop shortcut was made"
    else
        [ -z "$(find "$HOME/Desktop" -name 'Velm*' 2>/dev/null)" ] || fail "$2: a desktop shortcut was made"
    fi
}

wait_exit() { # -> $rc
    wait_until 120 sh -c '! kill -0 "$1" 2>/dev/null' - "$pid"
    if kill -0 "$pid" 2>/dev/null; then
        fail "the program did not end; its log ends: $(tail -n 4 "$log" 2>/dev/null | tr -d '\r'); stderr: $(tail -n 4 "$work/stderr")"
        kill "$pid"
    fi
    wait "$pid"
    rc=$?
    pid=
}

log=$drive_c/wizard.log # the program's --log C:\wizard.log, written as it goes

# --- 1. the whole road ------------------------------------------------------
# A shared Wine prefix may hold the shortcuts and folders of other tests (or
# of an earlier try of this one): they go first.
dir=$drive_c/WizardTest
rm -rf "$dir" "$drive_c/Picked"
find "$drive_c/users" "$HOME" \( -iname 'Velm*.lnk' -o -iname 'Velm*.desktop' \) -exec rm -f {} + 2>/dev/null
if start_wizard; then
    # shellcheck disable=SC2086
    click $INTRO_NEXT
    # shellcheck disable=SC2086
    click $FOLDER_FIELD
    for _ in $(seq 1 16); do key BackSpace; done # "C:\Games\Velm" has 13 characters
    xdotool type --delay 150 'C:\Wizard?|Test'
    frames
    # shellcheck disable=SC2086
    click $DESKTOP_ROW
    # shellcheck disable=SC2086
    click $INSTALL
    # The run's end, then the frame that moves on to the completion page.
    wait_for_line "$log" "Install succeeded" || fail "no install in $dir: $(ls "$drive_c"; cat "$log")"
    frames 3
    # shellcheck disable=SC2086
    click $SERVER_ROW
    # shellcheck disable=SC2086
    click $FINISH
    wait_exit
    [ "$rc" = 0 ] || fail "wizard exit code $rc ($(cat "$work/stderr"))"
    # "First frame" once in the whole run, after the line that starts the wizard.
    tr -d '\r' <"$log" | sed 's/^[0-9-]* [0-9:.]*  //' >"$work/log-text"
    [ "$(grep -c -x 'First frame' "$work/log-text")" = 1 ] ||
        fail "the log does not hold 'First frame' once: $(cat "$work/log-text")"
    awk '/^Wizard, folder / { w = NR } $0 == "First frame" { f = NR } END { exit !(w && f > w) }' \
        "$work/log-text" ||
        fail "'First frame' is not after the wizard's start: $(cat "$work/log-text")"
    for f in velm.exe VelmLauncher.exe velm_server.exe VelmUninstall.exe velm_version.txt; do
        [ -f "$dir/$f" ] || fail "missing $dir/$f"
    done
    if [ "$kind" = windows ]; then
        [ -z "$(find "$drive_c/users" -path '*/Desktop/*' -iname 'Velm*.lnk' 2>/dev/null)" ] ||
            fail "a desktop shortcut was made"
        [ -n "$(find "$drive_c/users" -path '*Start Menu*' -iname 'Velm*.lnk' 2>/dev/null)" ] ||
            fail "no Start Menu shortcuts"
        folder='C:\WizardTest' # what the programs see as their working folder
    else
        [ -z "$(find "$HOME/Desktop" -name 'Velm*' 2>/dev/null)" ] || fail "a desktop shortcut was made"
        [ -n "$(find "$XDG_DATA_HOME" -path '*Velm*' -name '*.desktop' 2>/dev/null)" ] ||
            fail "no Start Menu shortcuts"
        folder=$dir
    fi
    # The programs are started detached: wait for both to write.
    wait_until 60 sh -c '[ "$(wc -l <"$1" 2>/dev/null || echo 0)" -ge 2 ]' - "$dir/launch.log"
    expected=$(printf 'started velm_server.exe in %s\nstarted VelmLauncher.exe in %s' "$folder" "$folder")
    [ "$(tr -d '\r' <"$dir/launch.log" 2>/dev/null)" = "$expected" ] ||
        fail "launch.log: '$(cat "$dir/launch.log" 2>/dev/null)', wanted '$expected'"
fi

# --- 2. the folder picker ---------------------------------------------------
# A stand-in for zenity that answers with a folder, as the real one prints it.
if [ "$kind" = native ]; then
    mkdir -p "$work/bin" "$VELM_DRIVE_C/Picked"
    cat >"$work/bin/zenity" <<EOF
#!/bin/sh
case "\$*" in *--file-selection*) echo "$VELM_DRIVE_C/Picked" ;; esac
EOF
    chmod +x "$work/bin/zenity"
    if PATH=$work/bin:$PATH start_wizard; then
        # shellcheck disable=SC2086
        click $INTRO_NEXT
        # shellcheck disable=SC2086
        click $BROWSE
        # The picked folder is now the install folder: Install puts the game there.
        # shellcheck disable=SC2086
        click $INSTALL
        wait_for_line "$log" "Install succeeded" ||
            fail "Browse...: nothing installed in C:\\Picked\\Velm ($(find "$VELM_DRIVE_C" -maxdepth 2))"
        [ -f "$VELM_DRIVE_C/Picked/Velm/VelmInstallInfo.txt" ] || fail "Browse...: not installed in C:\\Picked\\Velm"
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        pid=
    fi
fi

# --- 3. Quit Setup ----------------------------------------------------------
if start_wizard; then
    # shellcheck disable=SC2086
    click $INTRO_QUIT
    wait_exit
    [ "$rc" = 0 ] || fail "Quit Setup: exit code $rc"
fi

for page in intro location; do
    if start_wizard; then
        # shellcheck disable=SC2086
        [ "$page" = location ] && click $INTRO_NEXT
        key Escape
        wait_exit
        [ "$rc" = 0 ] || fail "Escape on the $page page: exit code $rc"
    fi
done

# --- 8. Cancel ------------------------------------------------------------------
# The folder's lock held as by another install: the run waits for it until
# it is stopped, long enough for any hands.
if [ -n "$hold_lock" ]; then
    hold() { # folder
        rm -f "$drive_c/release.txt"
        if [ "$kind" = windows ]; then
            "$here/scripts/wine-run.sh" "$hold_lock" "$1" 'C:\release.txt' >"$work/holder" 2>&1 &
        else
            "$hold_lock" "$1" 'C:\release.txt' >"$work/holder" 2>&1 &
        fi
        holder=$!
        wait_for_line "$work/holder" held || fail "the lock holder did not start: $(cat "$work/holder")"
    }
    release() {
        touch "$drive_c/release.txt"
        wait "$holder"
    }
    # The program's log without its times.
    log_text() { tr -d '\r' <"$log" | sed 's/^[0-9-]* [0-9:.]*  //'; }
    dir=$drive_c/CancelTest
    rm -rf "$dir"
    mkdir -p "$dir"
    hold 'C:\CancelTest'
    if start_wizard --dir 'C:\CancelTest'; then
        # shellcheck disable=SC2086
        click $INTRO_NEXT
        # shellcheck disable=SC2086
        click $INSTALL
        frames 3
        # shellcheck disable=SC2086
        click $CANCEL
        frames 2
        # shellcheck disable=SC2086
        click $QUESTION_NO
        frames 3
        kill -0 "$pid" 2>/dev/null || fail "cancel: No ended the program"
        ! grep -q 'Cancelling the installation' "$log" || fail "cancel: No cancelled the run"
        ! grep -q 'Install failed' "$log" || fail "cancel: the run did not go on after No"
        # shellcheck disable=SC2086
        click $CANCEL
        frames 2
        # shellcheck disable=SC2086
        click $QUESTION_YES
        wait_for_line "$log" "Install failed" || fail "cancel: Yes did not stop the run: $(log_text)"
        frames 3
        kill -0 "$pid" 2>/dev/null || fail "cancel: the program ended with the run, before its outcome was shown"
        # shellcheck disable=SC2086
        click $BACK
        key Escape
        wait_exit
        [ "$rc" = 1 ] || fail "cancel: exit code $rc, wanted 1 ($(cat "$work/stderr"))"
        log_text | awk '$0 == "Cancelling the installation" { c = NR } $0 == "Install failed" { f = NR }
            /^Exit code 1$/ { e = NR } END { exit !(c && f > c && e > f) }' ||
            fail "cancel: the log does not show cancel, the worker's end, then the exit: $(log_text)"
    fi
    release
    # The close box twice while the run goes on: the question, then the end
    # once the worker has ended. Wine's own window turns Alt+F4 into a close;
    # an X server without a window manager has none to send it natively.
    if [ "$kind" = windows ]; then
        hold 'C:\CancelTest'
        if start_wizard --dir 'C:\CancelTest'; then
            # shellcheck disable=SC2086
            click $INTRO_NEXT
            # shellcheck disable=SC2086
            click $INSTALL
            frames 3
            key alt+F4
            kill -0 "$pid" 2>/dev/null || fail "close box: the first close ended the program under the run"
            grep -q 'Window closed during the install' "$log" || fail "close box: no question: $(log_text)"
            key alt+F4
            wait_exit
            [ "$rc" = 1 ] || fail "close box: exit code $rc, wanted 1"
            log_text | awk '$0 == "Install failed" { f = NR } /^Exit code 1$/ { e = NR } END { exit !(f && e > f) }' ||
                fail "close box: the program did not wait for the worker: $(log_text)"
        fi
        release
    fi
fi

# --- 5. quick hands at 15 frames a second -----------------------------------
dir=$drive_c/QuickTest
rm -rf "$dir"
find "$drive_c/users" "$HOME" \( -iname 'Velm*.lnk' -o -iname 'Velm*.desktop' \) -exec rm -f {} + 2>/dev/null
if VELM_MAX_FPS=15 start_wizard; then
    # shellcheck disable=SC2086
    quick_click $INTRO_NEXT
    # shellcheck disable=SC2086
    quick_click $FOLDER_FIELD
    for _ in $(seq 1 16); do quick_key BackSpace; done
    xdotool type --delay 20 'C:\QuickTest'
    frames
    # shellcheck disable=SC2086
    quick_click $DESKTOP_ROW
    # shellcheck disable=SC2086
    quick_click $INSTALL
    wait_for_line "$log" "Install succeeded" || fail "quick hands: no install in $dir: $(ls "$drive_c"; cat "$log")"
    frames 3
    # shellcheck disable=SC2086
    quick_click $FINISH
    wait_exit
    check_road "$dir" "quick hands"
fi

# --- 6. the keyboard alone --------------------------------------------------
dir=$drive_c/KeyTest
rm -rf "$dir"
find "$drive_c/users" "$HOME" \( -iname 'Velm*.lnk' -o -iname 'Velm*.desktop' \) -exec rm -f {} + 2>/dev/null
if start_wizard; then
    key Return # nothing focused: Choose Install Location
    key Tab    # the folder field, all of it selected
    xdotool type --delay 150 'C:\KeyTst'
    key Left
    key Left
    xdotool type --delay 150 'e'
    for _ in $(seq 1 6); do key Tab; done # Browse..., three quick folders, server, desktop
    key space
    for _ in $(seq 1 7); do key shift+Tab; done # back past the field, round to Install
    key Return
    wait_for_line "$log" "Install succeeded" || fail "keyboard: no install in $dir: $(ls "$drive_c"; cat "$log")"
    frames 3
    key Return # Finish
    wait_exit
    check_road "$dir" "keyboard"
fi

# --- 7. hasty hands -------------------------------------------------------------
dir=$drive_c/HastyTest
rm -rf "$dir"
if start_wizard; then
    # shellcheck disable=SC2086
    xdotool mousemove --window "$window" $INTRO_NEXT
    frames
    xdotool click --repeat 2 --delay 80 1
    frames 5
    ! grep -q '\[OK\]' "$log" || fail "hasty hands: a double-click on Choose Install Location installed at once"
    # The location page is on the screen: its field takes the folder.
    # shellcheck disable=SC2086
    click $FOLDER_FIELD
    key ctrl+a
    xdotool type --delay 150 'C:\HastyTest'
    frames
    # shellcheck disable=SC2086
    click $INSTALL
    wait_for_line "$log" "Install succeeded" || fail "hasty hands: no install in $dir: $(ls "$drive_c"; cat "$log")"
    frames 3
    # shellcheck disable=SC2086
    click $FINISH
    wait_exit
    [ "$rc" = 0 ] || fail "hasty hands: wizard exit code $rc ($(cat "$work/stderr"))"
    [ -f "$dir/velm.exe" ] || fail "hasty hands: nothing installed in $dir"
fi
if start_wizard; then
    # Held past the X server's auto-repeat delay, so that its repeats come:
    # the time only lets them come, nothing waits on it.
    xdotool keydown Return
    sleep 1.5
    xdotool keyup Return
    frames 5
    ! grep -q '\[OK\]' "$log" || fail "hasty hands: a held Enter went on past the location page and installed"
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=
fi

# --- 4. no display ------------------------------------------------------------
if [ "$kind" = native ]; then
    env -u DISPLAY -u WAYLAND_DISPLAY "$program" >"$work/stdout" 2>"$work/stderr"
    rc=$?
    [ "$rc" = 1 ] || fail "without a display: exit code $rc"
    grep -q '^Velm: Velm could not open its window on this computer\.' "$work/stderr" ||
        fail "without a display: stderr '$(cat "$work/stderr")'"
    grep -q 'Details: ' "$work/stderr" || fail "without a display: no details"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "wizard window ($kind): all checks passed"
