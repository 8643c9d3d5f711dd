#!/bin/sh
# The release a build is configured with is the one the setup program names:
# each program given (a build of the program without a payload) shows its
# release text as the first line of --help and of its support log, which
# begins before it finds that it carries no payload.
#   release_text_test.sh native|windows (<program> <release text>)...
set -u
kind=$1
shift
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/velm-release-text.XXXXXX)
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

. "$here/tests/test_env.sh"
enter_test_env "$kind"
mkdir -p "$drive_c/logs"

while [ "$#" -ge 2 ]; do
    program=$1
    want="Velm Setup $2"
    shift 2
    name=$(basename "$program")
    run "$program" --help
    [ "$rc" = 0 ] || fail "$name --help: exit $rc"
    first=$(head -n 1 "$work/stdout" | tr -d '\r')
    [ "$first" = "$want" ] || fail "$name --help begins '$first', want '$want'"
    rm -f "$drive_c/logs/release.log"
    run "$program" --install 'C:\Games\Release' --silent --log 'C:\logs\release.log'
    [ "$rc" = 1 ] || fail "$name without a payload: exit $rc"
    first=$(head -n 1 "$drive_c/logs/release.log" 2>/dev/null | tr -d '\r' | sed 's/^[0-9-]* [0-9:.]*  //')
    [ "$first" = "$want" ] || fail "$name's log begins '$first', want '$want'"
done

[ "$failures" = 0 ] && echo "release text ($kind): ok"
exit "$failures"
