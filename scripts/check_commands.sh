#!/bin/sh
# The first step of `make test`: every program the project's scripts, tests,
# benchmarks and build run comes from a package that scripts/deps.sh installs
# (or that Debian's minbase root already has), so that the two commands work
# on a fresh Debian 12 and not only on a machine that happens to have more.
#
# It reads the commands out of the tree (the shell scripts through
# list_commands.awk, the tests' system() calls, CMake's COMMAND and
# find_program) and checks each against the table in scripts/commands.txt;
# then each row of the table: its package is one deps.sh installs, and the
# command is installed now. Each failure names the command and where it runs.
# (.ci/run is left out: it runs on the host, not in the root it makes, and
# installs its own debootstrap.)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
TABLE=scripts/commands.txt
failures=0
fail() { echo "check_commands: $*" >&2; failures=$((failures + 1)); }

shells=$(git ls-files '*.sh')
table=$(grep -v -e '^#' -e '^[[:space:]]*$' "$TABLE")
packages=" $(scripts/deps.sh --packages) "

# Names that run but are not programs: the scripts' own functions and the
# build's own targets.
functions=" $(cat $shells | sed -nE 's/^[[:space:]]*([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*\(\).*$/\1/p' | sort -u | tr '\n' ' ') "
targets=" $(git ls-files 'CMakeLists.txt' '*/CMakeLists.txt' | xargs cat |
    sed -nE 's/^[[:space:]]*(add_executable|velm_test)\(([A-Za-z0-9_.+-]+).*/\2/p' | sort -u | tr '\n' ' ') "

found() { # the commands the tree runs, "word where" a line
    awk -f scripts/list_commands.awk $shells
    # A test's system() call: the first word of the nearest string before it.
    for f in $(git ls-files 'tests/*.cpp' 'bench/*.cpp' 'tools/*.cpp'); do
        awk '{ recent[NR % 4] = $0 }
             /system\(/ {
                 for (k = NR; k > NR - 4 && k > 0; k--) {
                     if (match(recent[k % 4], /"[A-Za-z\/][A-Za-z0-9_.\/+-]* /)) {
                         w = substr(recent[k % 4], RSTART + 1, RLENGTH - 2)
                         sub(/^\/(usr\/)?s?bin\//, "", w)
                         print w, FILENAME ":" NR
                         break
                     }
                 }
             }' "$f"
    done
    # The build: COMMAND <program> and find_program(<var> [NAMES] <program>).
    for f in $(git ls-files 'CMakeLists.txt' '*/CMakeLists.txt'); do
        awk '{ line = $0
               while (match(line, /COMMAND[ \t]+[A-Za-z][A-Za-z0-9_.+-]*/)) {
                   w = substr(line, RSTART, RLENGTH); sub(/^COMMAND[ \t]+/, "", w)
                   print w, FILENAME ":" NR
                   line = substr(line, RSTART + RLENGTH)
               }
               if (match($0, /find_program\([A-Za-z0-9_]+[ \t]+(NAMES[ \t]+)?[A-Za-z][A-Za-z0-9_.+-]*/)) {
                   w = substr($0, RSTART, RLENGTH); sub(/.*[ \t]/, "", w)
                   print w, FILENAME ":" NR
               } }' "$f"
    done
}

found | sort -u -k1,1 | while read -r word where; do
    case "$functions$targets" in *" $word "*) continue ;; esac
    case $(command -V "$word" 2>/dev/null) in *builtin* | *keyword*) continue ;; esac
    if ! echo "$table" | awk -v w="$word" '$1 == w { ok = 1 } END { exit !ok }'; then
        echo "$word $where"
    fi
done >"${TMPDIR:-/tmp}/check_commands.$$"
while read -r word where; do
    fail "$word runs ($where), but $TABLE does not say which package brings it"
done <"${TMPDIR:-/tmp}/check_commands.$$"
rm -f "${TMPDIR:-/tmp}/check_commands.$$"

echo "$table" | {
    bad=0
    while read -r command package _; do
        case $package in
        base) ;;
        host) continue ;; # the user's own (sudo, for a run that is not root's)
        *)
            case $packages in
            *" $package "*) ;;
            *) echo "check_commands: $command: its package $package is not one that scripts/deps.sh installs" >&2
               bad=$((bad + 1)); continue ;;
            esac
            ;;
        esac
        case $command in
        /*) [ -x "$command" ] ;;
        *) command -v "$command" >/dev/null 2>&1 ;;
        esac || { echo "check_commands: $command is not installed (package $package)" >&2; bad=$((bad + 1)); }
    done
    exit "$bad"
} || failures=$((failures + $?))

[ "$failures" = 0 ] || { echo "check_commands: $failures problem(s)" >&2; exit 1; }
echo "check_commands: $(echo "$table" | wc -l) commands, each from a package deps.sh installs"
