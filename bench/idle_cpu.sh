#!/bin/sh
# The wizard left alone on its intro page: the share of one core its process
# uses (every thread, the software renderer's included), with its window
# focused and with the focus elsewhere (on the root window), each over
# seconds (default 10) after a settling second. A share above 100 uses
# more than one core.
#   idle_cpu.sh <velm-setup> [seconds]     (on an X server: DISPLAY set)
# Prints "focused <percent> unfocused <percent>".
set -u
program=$1
seconds=${2:-10}
work=$(mktemp -d /tmp/velm-idle.XXXXXX)
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/c"
HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config VELM_DRIVE_C=$work/c \
    "$program" >/dev/null 2>&1 &
pid=$!
window=
for _ in $(seq 1 200); do
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "idle_cpu.sh: $program ended" >&2; exit 1; }
    sleep 0.05
done
[ -n "$window" ] || { echo "idle_cpu.sh: no window" >&2; exit 1; }
root=$(xwininfo -root | awk '/Window id:/ { print $4 }')
ticks=$(getconf CLK_TCK)

# The process's user and system time in clock ticks (fields 14 and 15 of
# /proc/<pid>/stat, counted after the command name in parentheses).
cpu_ticks() { sed 's/^.*) //' "/proc/$pid/stat" | awk '{ print $12 + $13 }'; }

share() { # window to focus -> percent of one core
    xdotool windowfocus "$1" 2>/dev/null
    sleep 1
    t0=$(cpu_ticks); s=$(date +%s.%N)
    sleep "$seconds"
    t1=$(cpu_ticks); e=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" -v s="$s" -v e="$e" -v k="$ticks" 'BEGIN { printf "%.1f", (b - a) / k / (e - s) * 100 }'
}
# The root first: a window that never lost the focus may never be told it
# has it (no window manager gives it), and the focus coming back is.
unfocused=$(share "$root")
focused=$(share "$window")
echo "focused $focused unfocused $unfocused"
