#!/bin/sh
# Updates by the real program, cut off or fed a changed payload, in a test
# tree (VELM_INSTALL_FAULT ends the run at a named point, as kill -9 would).
# Release 2 is a copy of the program one build up with one file changed
# (payload_fault --next-release). For each point given: release 1 installed,
# release 2 cut off there; then
#   (a) the folder holds release 1 whole (beside it the run's journal and
#       staged files), or, cut among the moves, no version file: it never
#       names release 2 before every file of release 2 is in place;
#   (b) the next run of release 2 ends with exactly what a fresh install of
#       release 2 leaves;
#   (c) in a second folder cut off the same way, the uninstaller removes
#       everything of ours, the staged files and the journal too.
# Last, release 2 with an entry rewritten under its CRC-32 (only the digest
# finds it) over release 1: the update fails, release 1 as it was.
#   update_fault_test.sh <velm-setup | VelmSetup.exe> native|windows <payload_fault> <point>...
set -u
program=$1
kind=$2
payload_fault=$3
shift 3
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/velm-update-fault.XXXXXX)
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

. "$here/tests/test_env.sh"
enter_test_env "$kind"

install() { # program folder (Windows form) [environment...]
    p=$1 f=$2
    shift 2
    if [ "$#" -gt 0 ]; then
        export "$@"
    fi
    run "$p" --install "$f" --silent --no-shortcuts
    unset VELM_INSTALL_FAULT
}

linux_dir() { printf '%s/%s' "$drive_c" "$(printf '%s' "${1#C:\\}" | tr '\\' /)"; }

next=$work/next-$(basename "$program")
changed=$("$payload_fault" --next-release "$program" - "$next") || fail "payload_fault --next-release"
rm -rf "$drive_c/Games/Update"* # a shared Wine prefix

install "$next" 'C:\Games\Update Reference'
[ "$rc" = 0 ] || fail "release 2: exit $rc ($(cat "$work/stderr"))"
reference="$(linux_dir 'C:\Games\Update Reference')"
grep -q '(Build 28)' "$reference/velm_version.txt" || fail "release 2 is not build 28: $(cat "$reference/velm_version.txt")"
snapshot "$reference" >"$work/release2"

for point in "$@"; do
    for then in update uninstall; do
        folder="C:\\Games\\Update $point $then"
        dir=$(linux_dir "$folder")
        install "$program" "$folder"
        [ "$rc" = 0 ] || fail "$point: release 1: exit $rc ($(cat "$work/stderr"))"
        snapshot "$dir" >"$work/release1"
        install "$next" "$folder" VELM_INSTALL_FAULT="$point"
        [ "$rc" = 9 ] || fail "$point: release 2 was not cut off: exit $rc ($(cat "$work/stderr"))"
        snapshot "$dir" >"$work/cut"
        # (a)
        if [ "$point" = moving ]; then
            [ ! -e "$dir/velm_version.txt" ] || fail "$point: a version file among the moves: $(cat "$dir/velm_version.txt")"
            grep -q '^COMMIT=' "$dir/VelmInstallInfo.txt.pending" || fail "$point: no committed journal"
        else
            LC_ALL=C comm -23 "$work/release1" "$work/cut" >"$work/lost"
            [ ! -s "$work/lost" ] || fail "$point: release 1 is not whole: $(cat "$work/lost")"
            LC_ALL=C comm -13 "$work/release1" "$work/cut" | grep -v -e '\.velm-new' -e '^\./VelmInstallInfo\.txt\.pending ' \
                >"$work/added"
            [ ! -s "$work/added" ] || fail "$point: beside release 1: $(cat "$work/added")"
        fi
        if grep -q '(Build 28)' "$dir/velm_version.txt" 2>/dev/null; then
            cmp -s "$work/release2" "$work/cut" || fail "$point: the version file names release 2 before it is whole"
        fi
        if [ "$then" = update ]; then
            # (b)
            install "$next" "$folder"
            [ "$rc" = 0 ] || fail "$point: the next run: exit $rc ($(cat "$work/stderr"))"
            snapshot "$dir" >"$work/after"
            diff "$work/release2" "$work/after" >&2 || fail "$point: the next run does not end with release 2"
        else
            # (c)
            run "$dir/VelmUninstall.exe" --silent
            [ "$rc" = 0 ] || fail "$point: uninstall: exit $rc ($(cat "$work/stderr"))"
            [ ! -e "$dir" ] || fail "$point: uninstall left: $(cd "$dir" && find . -mindepth 1 | head -5)"
        fi
    done
done

# A payload changed after the check: an entry of release 2 rewritten with
# its CRC-32 (the first with raw bytes, $changed), the digest left as it
# was. The run finds it at the archive's end, before its commit.
rewritten=$work/rewritten-$(basename "$program")
"$payload_fault" --rewrite "$next" - "$rewritten" >/dev/null || fail "payload_fault --rewrite"
folder='C:\Games\Update Rewritten'
dir=$(linux_dir "$folder")
install "$program" "$folder"
[ "$rc" = 0 ] || fail "rewritten: release 1: exit $rc ($(cat "$work/stderr"))"
snapshot "$dir" >"$work/release1"
(cd "$dir" && find . -type f -exec stat -c '%n %i %Y' {} + | LC_ALL=C sort) >"$work/identity1"
install "$rewritten" "$folder"
[ "$rc" = 1 ] || fail "rewritten ($changed): exit $rc"
[ "$(cat "$work/stderr")" = "[VelmSetup] Error: Embedded installer archive is missing or corrupt." ] ||
    fail "rewritten ($changed): stderr '$(cat "$work/stderr")'"
snapshot "$dir" >"$work/after"
diff "$work/release1" "$work/after" >&2 || fail "rewritten ($changed): release 1 changed"
(cd "$dir" && find . -type f -exec stat -c '%n %i %Y' {} + | LC_ALL=C sort) >"$work/identity2"
cmp -s "$work/identity1" "$work/identity2" || fail "rewritten ($changed): a file of release 1 was replaced"

rm -rf "$drive_c/Games/Update"*
[ "$failures" = 0 ] && echo "update fault ($kind, $*): ok"
exit "$failures"
