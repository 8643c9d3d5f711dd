#!/bin/sh
# An attacker who can write to the install folder tries to send the real
# program's writes and deletes outside it, natively and under Wine:
#   1. hard links in the folder to files outside, then an update install;
#   2. assets/props swapped for a link to an outside folder at the moment the
#      install first opens a file in it;
#   3. the same folder traded back and forth with such a link from the
#      moment the uninstaller first opens a file in it (natively; under Wine
#      swapped once at that moment, see below);
#   4. the install folder itself swapped for a link to an outside folder at
#      the moment the uninstaller reads its list, between the list and the
#      removals.
# The outside files must keep their content and nothing may be added to or
# removed from the outside folder. The swaps are driven by folder_swapper
# (fanotify, so the run waits inside its open until the swap is done).
#   folder_race_test.sh <velm-setup | VelmSetup.exe> native|windows <folder_swapper> [rounds]
set -u
program=$1
kind=$2
swapper=$3
rounds=${4:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/velm-race.XXXXXX)
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

. "$here/tests/test_env.sh"
enter_test_env "$kind"

# An outside folder holding a file of each name in assets/props of the demo
# game, each saying "outside".
outside=$work/outside
make_outside() {
    rm -rf "$outside"
    mkdir -p "$outside/woodland_tree"
    for f in barrel.mesh crate_oak.mesh lantern_iron.png props_catalog.json woodland_tree/woodland_tree.json; do
        echo outside >"$outside/$f"
    done
}
check_outside() { # what
    state=$(cd "$outside" && find . -type f | sort | while IFS= read -r f; do
        if [ "$(head -c 16 "$f")" = outside ]; then echo "$f"; else echo "$f(changed)"; fi
    done | tr '\n' ' ')
    want="./barrel.mesh ./crate_oak.mesh ./lantern_iron.png ./props_catalog.json ./woodland_tree/woodland_tree.json "
    [ "$state" = "$want" ] || fail "$1: the outside folder changed: $state"
}

# Starts the swapper on a folder and waits until its watch is set.
start_swapper() { # swap|exchange folder
    rm -f "$work/ready"
    "$swapper" "$1" "$2" "$outside" "$work/ready" >"$work/swapper.out" 2>&1 &
    swapper_pid=$!
    for _ in $(seq 1 300); do
        [ -f "$work/ready" ] && return 0
        kill -0 "$swapper_pid" 2>/dev/null || break
        sleep 0.1
    done
    fail "the swapper did not start: $(cat "$work/swapper.out")"
    return 1
}
stop_swapper() {
    kill "$swapper_pid" 2>/dev/null
    wait "$swapper_pid" 2>/dev/null
    swaps=$(cut -d' ' -f1 "$work/swapper.out")
}

# --- 1. hard links to outside files, then an update install ------------------
dir=$drive_c/Games/Linked
rm -rf "$dir"
run "$program" --install 'C:\Games\Linked' --silent
[ "$rc" = 0 ] || fail "first install: exit $rc ($(cat "$work/stderr"))"
mkdir -p "$work/hard"
for f in velm.exe velm_server.exe velm_version.txt VelmUninstall.exe; do
    cp "$dir/$f" "$work/hard/$f.installed"
    echo outside >"$work/hard/$f"
    rm -f "$dir/$f"
    ln "$work/hard/$f" "$dir/$f" || fail "ln $f"
done
echo outside >"$work/hard/VelmInstallInfo.txt.velm-new"
ln "$work/hard/VelmInstallInfo.txt.velm-new" "$dir/VelmInstallInfo.txt.velm-new" || fail "ln info"
run "$program" --install 'C:\Games\Linked' --silent
[ "$rc" = 0 ] || fail "update over hard links: exit $rc ($(cat "$work/stderr"))"
for f in velm.exe velm_server.exe velm_version.txt VelmUninstall.exe VelmInstallInfo.txt.velm-new; do
    [ "$(cat "$work/hard/$f")" = outside ] || fail "hard link: the outside $f was overwritten"
done
for f in velm.exe velm_server.exe velm_version.txt VelmUninstall.exe; do
    cmp -s "$dir/$f" "$work/hard/$f.installed" || fail "hard link: $f in the folder is not the installed one"
done
[ ! -e "$dir/VelmInstallInfo.txt.velm-new" ] || fail "hard link: VelmInstallInfo.txt.velm-new is left"
grep -q '^FILE=velm.exe' "$dir/VelmInstallInfo.txt" || fail "hard link: the info file is not the new one"

# --- 2. a folder swapped for a link at the install's first write in it --------
i=1
while [ "$i" -le "$rounds" ]; do
    make_outside
    dir=$drive_c/Games/Swapped
    rm -rf "$dir" "$dir.aside"
    mkdir -p "$dir/assets/props"
    echo mine >"$dir/assets/props/my_notes.txt" # so the cleanup keeps the folder
    start_swapper swap "$dir/assets/props" || break
    run "$program" --install 'C:\Games\Swapped' --silent
    stop_swapper
    [ "$swaps" = 1 ] || fail "install round $i: the swapper swapped $swaps times"
    check_outside "install round $i"
    # What was written went into the folder that was checked, now aside; or
    # (under Wine, which renames by path) the run refused to go on there.
    if [ "$rc" = 0 ]; then
        [ -f "$dir/assets/props.aside/barrel.mesh" ] || fail "install round $i: barrel.mesh is not in the real folder"
    else
        grep -q '^\[VelmSetup\] Error: ' "$work/stderr" || fail "install round $i: exit $rc ($(cat "$work/stderr"))"
    fi
    i=$((i + 1))
done

# --- 3. the uninstaller against a folder traded with a link ------------------
i=1
while [ "$i" -le "$rounds" ]; do
    make_outside
    dir=$drive_c/Games/Traded
    rm -rf "$dir"
    run "$program" --install 'C:\Games\Traded' --silent --no-shortcuts
    [ "$rc" = 0 ] || fail "uninstall round $i: install exit $rc ($(cat "$work/stderr"))"
    # Wine's own server removes a file by its path string when the last
    # handle closes, so a Linux process trading the folder back and forth
    # a hundred thousand times a second can still meet that moment; Windows
    # removes by the handle. Under Wine the folder is swapped once, at the
    # uninstaller's first open in it.
    if [ "$kind" = windows ]; then mode=swap; else mode=exchange; fi
    start_swapper "$mode" "$dir/assets/props" || break
    run "$dir/VelmUninstall.exe" --silent
    stop_swapper
    [ "$swaps" -ge 1 ] 2>/dev/null || fail "uninstall round $i: the swapper swapped '$swaps' times"
    check_outside "uninstall round $i (${swaps} swaps)"
    i=$((i + 1))
done

# --- 4. the install folder itself swapped between the list and the removals ---
# The uninstaller holds the folder it opened: the removals never follow the
# name to the link's target, and, as the name no longer leads to the folder
# it holds, it stops and says so.
outside_root=$work/outside_root
i=1
while [ "$i" -le "$rounds" ]; do
    dir=$drive_c/Games/Moved
    rm -rf "$dir" "$dir.aside" "$outside_root"
    run "$program" --install 'C:\Games\Moved' --silent --no-shortcuts
    [ "$rc" = 0 ] || fail "moved folder round $i: install exit $rc ($(cat "$work/stderr"))"
    mkdir -p "$outside_root"
    for f in $(cd "$dir" && ls); do [ -f "$dir/$f" ] && echo outside >"$outside_root/$f"; done
    before=$(cd "$outside_root" && ls | tr '\n' ' ')
    # Opens of the program's own file (its start) do not count.
    rm -f "$work/ready"
    "$swapper" swap "$dir" "$outside_root" "$work/ready" VelmUninstall.exe >"$work/swapper.out" 2>&1 &
    swapper_pid=$!
    for _ in $(seq 1 300); do [ -f "$work/ready" ] && break; sleep 0.1; done
    run "$dir/VelmUninstall.exe" --silent
    stop_swapper
    [ "$swaps" = 1 ] || fail "moved folder round $i: the swapper swapped '$swaps' times"
    after=$(cd "$outside_root" && ls | tr '\n' ' ')
    [ "$after" = "$before" ] || fail "moved folder round $i: the outside folder lost files: $before -> $after"
    for f in $(cd "$outside_root" && ls); do
        [ "$(cat "$outside_root/$f")" = outside ] || fail "moved folder round $i: the outside $f changed"
    done
    [ "$rc" = 1 ] || fail "moved folder round $i: exit $rc ($(cat "$work/stderr"))"
    grep -q 'The install folder changed while it was being removed; nothing more was removed: C:\\Games\\Moved' \
        "$work/stderr" || fail "moved folder round $i: no reason given: $(cat "$work/stderr")"
    [ -f "$dir.aside/VelmInstallInfo.txt" ] || fail "moved folder round $i: the real folder lost its list"
    rm -rf "$dir" "$dir.aside"
    i=$((i + 1))
done

if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "folder race tests passed ($kind, $rounds rounds)"
