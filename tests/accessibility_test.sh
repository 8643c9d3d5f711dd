#!/bin/sh
# The wizard as a screen reader sees it, under Wine: VelmSetup.exe opens its
# window on the X server scripts/test.sh starts, and access_client.exe, another
# process, reads each page's tree through AccessibleObjectFromWindow and
# installs the demo game by default actions alone (the shortcuts and the
# uninstaller unticked, "Launch Velm now" unticked, Finish). Then: the
# wizard's exit code 0, the game in the folder, no desktop shortcut (the
# unticked box held), and the log's "Install succeeded".
#   accessibility_test.sh <VelmSetup.exe> <access_client.exe>
set -u
program=$1
client=$2
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/velm-access.XXXXXX)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pid=
. "$here/tests/test_env.sh"
enter_test_env windows
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    leave_test_env
}
trap cleanup EXIT
[ -n "${DISPLAY:-}" ] || {
    echo "no X display: run under tests/on_xvfb.sh" >&2
    exit 1
}

dir=$drive_c/AccessTest
log=$drive_c/access.log
rm -rf "$dir" "$log"
find "$drive_c/users" -path '*/Desktop/*' -iname 'Velm*.lnk' -exec rm -f {} + 2>/dev/null
# Started in the background: exec, so that $! is the program itself.
(exec "$here/scripts/wine-run.sh" "$program" --dir 'C:\AccessTest\Velm' --log 'C:\access.log' \
    >"$work/stdout" 2>"$work/stderr") &
pid=$!

"$here/scripts/wine-run.sh" "$client" 'C:\AccessTest\Velm' >"$work/client" 2>&1
client_rc=$?
tr -d '\r' <"$work/client"
[ "$client_rc" = 0 ] || fail "access_client.exe exit code $client_rc"

# The client saw the window go; the program ends with it.
wait_until 120 sh -c '! kill -0 "$1" 2>/dev/null' - "$pid"
if kill -0 "$pid" 2>/dev/null; then
    fail "the wizard did not end"
    kill "$pid"
fi
wait "$pid"
rc=$?
pid=
[ "$rc" = 0 ] || fail "wizard exit code $rc ($(cat "$work/stderr"))"
[ -f "$dir/Velm/velm.exe" ] || fail "nothing installed in $dir/Velm"
grep -q -F "Install succeeded" "$log" 2>/dev/null || fail "no 'Install succeeded' in the log: $(tr -d '\r' <"$log" 2>/dev/null | tail -n 5)"
[ -z "$(find "$drive_c/users" -path '*/Desktop/*' -iname 'Velm*.lnk' 2>/dev/null)" ] ||
    fail "a desktop shortcut was made, though its box was unticked"
[ ! -f "$dir/Velm/launch.log" ] || fail "the game was started, though Launch Velm now was unticked"
rm -rf "$dir"

[ "$failures" = 0 ] && echo "accessibility: all checks passed"
[ "$failures" = 0 ]
