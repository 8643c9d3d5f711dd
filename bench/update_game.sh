#!/bin/sh
# The update and repair part of make bench (scripts/bench.sh runs it after
# the large games; VELM_BENCH_PART=update make bench runs it alone). A
# studio's game of VELM_UPDATE_SIZE (default 1G; the goals are meant for 6G,
# a size make_demo_game --studio takes) in two releases: release 2 has about
# 1 % of the game's bytes in files that changed: three files changed in place,
# two added, one dropped and one renamed. Each release is built into the
# setup programs by make setup, as the large games are (in volumes above
# 1 GiB), and installed natively:
#   the update row: a fresh silent install of release 2 (time), then a silent
#           install of release 2 over an install of release 1 (time, and the
#           bytes it wrote: those of the files whose inode or modification
#           time changed, and the process's write_bytes, /usr/bin/time's
#           file-system outputs); the floor beside them: reading release 2's
#           payload and its SHA-256 (openssl), as the large games' floor.
#           Goals: the update writes at most 2 % of the game's bytes and
#           takes at most 0.3x the fresh install's time; afterwards the
#           install is release 2, every file exact;
#   the repair row: release 2 installed, three files damaged (bytes changed
#           in place in one, one cut short, one deleted), then --silent
#           --repair: its time against the fresh install's (no fixed goal:
#           the ratio), the three mended, and every other file of the game
#           untouched (the same inode and modification time).
# Everything is removed after the part.
. "$(dirname "$0")/../scripts/common.sh"
. "$ROOT/bench/two_releases.sh"
size=${VELM_UPDATE_SIZE:-1G}
work=$ROOT/build/bench/update
release1='--version 0.2.17 --stage-text Pre-Alpha --stage 0 --build 27'
release2='--version 0.2.18 --stage-text Pre-Alpha --stage 0 --build 28'

now() { date +%s.%N; }
seconds_since() { awk -v s="$1" -v e="$(now)" 'BEGIN { printf "%.2f", e - s }'; }

cleanup() { rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
rm -rf "$work"
mkdir -p "$work"

want=$(bytes_of "$size")
free=$(df -B1 --output=avail "$ROOT/build" | tail -n 1 | tr -d ' ')
# Two games, each release's payload twice in make setup's folder and twice
# beside its programs, and one install at a time.
need=$((want * 11 + 2 * 1073741824))
echo "== update and repair: a studio game of $size in two releases"
if [ "$free" -lt "$need" ]; then
    echo "skipped: it needs about $((need / 1000000000)) GB free, $((free / 1000000000)) GB are"
    exit 0
fi
echo "load: $(uptime | sed 's/.*load average: //'); disk: $((free / 1000000000)) GB free"
configure_native build/native Release -DVELM_BENCH=ON
cmake --build build/native -j "$JOBS" --target make_demo_game >/dev/null

# --- the two releases -----------------------------------------------------------
game1=$work/game1 game2=$work/game2
build/native/make_demo_game "$game1" --studio "$size" >/dev/null
make_second_release "$game1" "$game2"

# Each release's setup programs, as make setup builds a studio's.
for r in 1 2; do
    eval "pack=\$release$r"
    start=$(now)
    make -s -C "$ROOT" setup GAME="$work/game$r" PACK="$pack" PAYLOAD_KEY="$PAYLOAD_KEY" PACKAGE_KEY="$PACKAGE_KEY" \
        OUT="$work/out$r" >"$work/setup$r.log" 2>&1 ||
        { tail -n 20 "$work/setup$r.log" >&2; echo "bench: make setup of release $r failed" >&2; exit 1; }
    echo "make setup of release $r: $(seconds_since "$start") s"
    rm -f "$ROOT"/build/setup-payload/*-[0-9]*.bin # the copies beside the programs are the ones used
done

# --- the measurements -------------------------------------------------------------
folder=$work/c/Games/Velm
# A silent run of a program into C:\Games\Velm (what is there is kept): ->
# $run_s, $run_written (bytes, the process's file-system outputs) and the
# console line in $work/stdout.txt; false when it failed.
run() { # program arguments...
    program=$1
    shift
    mkdir -p "$work/c" "$work/home"
    sync
    HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config VELM_DRIVE_C=$work/c \
        /usr/bin/time -f '%e %O' -o "$work/time.txt" "$program" "$@" 'C:\Games\Velm' --silent --no-shortcuts \
        >"$work/stdout.txt" 2>"$work/stderr.txt" || return 1
    read -r run_s outputs <"$work/time.txt"
    run_written=$((outputs * 512))
}
fresh() { rm -rf "$work/c" "$work/home"; }
# "<inode> <mtime> <size> <name>" of each file of the install, by name.
snapshot() { (cd "$folder" && find . -type f -printf '%i %T@ %s %P\n') | sort -k4 >"$1"; }
# The bytes of the files in the second snapshot that are new or whose inode
# or modification time changed since the first.
bytes_rewritten() { # before after
    awk 'NR == FNR { seen[$4] = $1 " " $2; next } seen[$4] != $1 " " $2 { s += $3 } END { printf "%.0f", s }' "$1" "$2"
}
exact() { install_is_exact "$1" "$folder" "$work/diff.txt"; }
best_of_two() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }

# The fresh install of release 2, best of two.
fresh
run "$work/out2/velm-setup" --install || { cat "$work/stderr.txt" >&2; echo "bench: the fresh install failed" >&2; exit 1; }
first_s=$run_s
fresh
run "$work/out2/velm-setup" --install || { cat "$work/stderr.txt" >&2; echo "bench: the fresh install failed" >&2; exit 1; }
fresh_s=$(best_of_two "$first_s" "$run_s")
fresh_written=$run_written

# The update: release 1 installed, then release 2 over it.
fresh
run "$work/out1/velm-setup" --install || { cat "$work/stderr.txt" >&2; echo "bench: release 1's install failed" >&2; exit 1; }
snapshot "$work/before.txt"
update_ok=yes
run "$work/out2/velm-setup" --install || { update_ok=no; echo "update failed: $(cat "$work/stderr.txt")"; }
update_s=$run_s update_written=$run_written
snapshot "$work/after.txt"
rewritten=$(bytes_rewritten "$work/before.txt" "$work/after.txt")
update_exact=no
exact "$game2" && update_exact=yes || echo "the update differs from release 2: $(head -n 5 "$work/diff.txt")"
grep -q '^version=v0.2.18 ' "$folder/velm_version.txt" 2>/dev/null || update_exact=no

# The floor: reading release 2's payload and its SHA-256.
payload_files=$(find "$work/out2" -maxdepth 1 \( -name velm-setup -o -name 'velm-setup-[0-9]*.bin' \) | sort)
start=$(now)
# shellcheck disable=SC2086
cat $payload_files >/dev/null
read_s=$(seconds_since "$start")
start=$(now)
# shellcheck disable=SC2086
openssl dgst -sha256 $payload_files >/dev/null
digest_s=$(seconds_since "$start")

awk -v t="$total" -v f="$fresh_s" -v fw="$fresh_written" -v u="$update_s" -v r="$rewritten" -v w="$update_written" \
    -v rd="$read_s" -v d="$digest_s" -v ok="$update_ok" -v ex="$update_exact" -v s="$size" '
    function v(x, g) { return x <= g ? "met" : "short" }
    BEGIN {
    printf "fresh silent install of release 2: %.2f s, %.0f bytes written (the process)\n", f, fw
    printf "silent update of release 1 to release 2: %.2f s, ran %s, exact %s; files rewritten %.0f bytes (%.2f %% of the game), the process wrote %.0f bytes (%.2f %%)\n",
        u, ok, ex, r, r * 100 / t, w, w * 100 / t
    printf "floor: reading release 2'"'"'s payload %.2f s, its SHA-256 (openssl) %.2f s\n", rd, d
    printf "update goal (%s): bytes written %.2f %% of the game (goal <= 2 %%): %s; update / fresh install time %.2f (goal <= 0.3): %s; floor / fresh install %.2f\n",
        s, (r > w ? r : w) * 100 / t, v((r > w ? r : w) * 100 / t, 2), u / f, v(u / f, 0.3), (rd > d ? rd : d) / f }'

# --- the repair -----------------------------------------------------------------------
fresh
run "$work/out2/velm-setup" --install || { cat "$work/stderr.txt" >&2; echo "bench: the install to repair failed" >&2; exit 1; }
damaged=$(sed -n 1,3p "$work/picked.txt" | cut -d' ' -f2)
set -- $damaged
flipped=$1 cut=$2 gone=$3
snapshot "$work/before.txt"
head -c 4096 /dev/urandom | dd of="$folder/$flipped" bs=4096 seek=1 conv=notrunc status=none
truncate -s $(($(stat -c %s "$folder/$cut") / 2)) "$folder/$cut"
rm "$folder/$gone"
repair_ok=yes
run "$work/out2/velm-setup" --repair || { repair_ok=no; echo "repair failed: $(cat "$work/stderr.txt")"; }
repair_s=$run_s repair_written=$run_written
said=$(cat "$work/stdout.txt")
snapshot "$work/after.txt"
mended=0
for name in $flipped $cut $gone; do cmp -s "$game2/$name" "$folder/$name" && mended=$((mended + 1)); done
# Every other file of the game as it was: the same inode and time (our own
# marks, the version file and the install list, aside).
awk -v a="$flipped" -v b="$cut" -v c="$gone" 'NR == FNR { seen[$4] = $1 " " $2; next }
    $4 != a && $4 != b && $4 != c && $4 != "velm_version.txt" && $4 != "VelmInstallInfo.txt" &&
    seen[$4] != $1 " " $2 { n++ } END { print n + 0 }' "$work/before.txt" "$work/after.txt" >"$work/touched.txt"
touched=$(cat "$work/touched.txt")
others=$(($(wc -l <"$work/before.txt") - 5))
awk -v f="$fresh_s" -v r="$repair_s" -v w="$repair_written" -v ok="$repair_ok" -v m="$mended" -v t="$touched" \
    -v o="$others" -v s="$size" -v said="$said" 'BEGIN {
    printf "silent repair of release 2 with three files damaged: %.2f s, ran %s, the process wrote %.0f bytes; %s\n", r, ok, w, said
    printf "repair (%s): repair / fresh install time %.2f (no fixed goal); mended %d of 3: %s; other files rewritten %d of %d (goal 0): %s\n",
        s, r / f, m, (m == 3 ? "met" : "short"), t, o, (t == 0 ? "met" : "short") }'
