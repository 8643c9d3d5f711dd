#!/bin/sh
# Runs a command on a private X server (Xvfb, 1280 x 800) and ends it after.
# The server picks its own free display number (-displayfd), so tests started
# side by side never share a server, nor lose it when another test ends.
#   [VELM_XVFB_SCREEN=WxH] [VELM_XVFB_DPI=n] on_xvfb.sh command args...
# VELM_XVFB_SCREEN sizes the screen; VELM_XVFB_DPI puts "Xft.dpi: n" in the
# screen's X resources (the RESOURCE_MANAGER property xrdb writes), which
# programs read as a content scale of n / 96. The server keeps those
# resources between clients, as it never resets (below).
set -u
dir=$(mktemp -d /tmp/velm-xvfb.XXXXXX)
screen=${VELM_XVFB_SCREEN:-1280x800}
dpi=${VELM_XVFB_DPI:-}
# -noreset: the server stays as it is when its last client leaves. Without
# it, a program connecting while the server resets (a test's xdotool has
# just left) can fail to open the display on a busy machine.
Xvfb -displayfd 3 -screen 0 "${screen}x24" -noreset -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
server=$!
# Waits for the server's display number (a loaded machine may take seconds).
deadline=$(($(date +%s) + 60))
until [ -s "$dir/display" ] || [ "$(date +%s)" -ge "$deadline" ] || ! kill -0 "$server" 2>/dev/null; do
    sleep 0.05
done
number=$(head -1 "$dir/display")
if [ -z "$number" ]; then
    echo "on_xvfb.sh: Xvfb did not start: $(cat "$dir/log")" >&2
    kill "$server" 2>/dev/null
    rm -rf "$dir"
    exit 1
fi
if [ -n "$dpi" ]; then
    DISPLAY=:$number xprop -root -format RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$dpi" ||
        { echo "on_xvfb.sh: cannot set Xft.dpi" >&2; kill "$server"; rm -rf "$dir"; exit 1; }
fi
DISPLAY=:$number "$@"
rc=$?
# A failed test shows what the server said, for failures that come and go.
[ "$rc" = 0 ] || [ ! -s "$dir/log" ] || { echo "on_xvfb.sh: Xvfb :$number said:" >&2; cat "$dir/log" >&2; }
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$dir"
exit $rc
