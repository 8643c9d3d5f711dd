#!/bin/sh
# Runs a Windows program under Wine the way the tests do: no debug chatter,
# no Mono or Gecko installers, no menu entries. Uses $WINEPREFIX when the
# caller prepared one (scripts/test.sh does, once per run); otherwise makes a
# throwaway prefix for this one program and removes it afterwards.
set -eu
WINE=${VELM_WINE:-/usr/lib/wine/wine64}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
HERE=$(cd "$(dirname "$0")" && pwd)

if [ -n "${WINEPREFIX:-}" ] && [ -f "$WINEPREFIX/system.reg" ]; then
    exec "$WINE" "$@"
fi

own=$(mktemp -d /tmp/velm-wine.XXXXXX)
trap 'WINEPREFIX=$own/prefix /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; rm -rf "$own"' EXIT
export WINEPREFIX=$own/prefix
"$HERE/wine-prefix.sh" "$WINEPREFIX" >/dev/null
set +e
"$WINE" "$@"
rc=$?
set -e
/usr/lib/wine/wineserver -w >/dev/null 2>&1 || true
exit $rc
