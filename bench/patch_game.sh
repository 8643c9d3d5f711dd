#!/bin/sh
# The patch part of make bench (scripts/bench.sh runs it after the update;
# VELM_BENCH_PART=patch make bench runs it alone). A studio's game of
# VELM_PATCH_SIZE (default 1G) as release 1, and two later releases of it:
#   case a: the update part's release 2 (bench/two_releases.sh): about 1 % of
#           the game's bytes in files that changed: three files with 64 KiB
#           of new bytes in place, one renamed, two added, one dropped;
#   case b: release 1 with bytes inserted into its large pack files: 1 MiB
#           in the middle of the largest file and 4 KiB at a quarter of it,
#           and 4 KiB in the middle of the second largest.
# Release 1 is built by make setup GAME=... (the base: its velm-setup and
# VelmSetup.exe, volumes beside them above 1 GiB), and each patch is made by
# velm-pack payload --base <that program> with every other option as for the
# full payload of its target.
#
# The changed bytes of a case, and their compressed size: the bytes of the
# new release that the base does not have where the new file has them, one
# after another, compressed with zstd -9 as one stream. A file changed in
# place gives the new file's bytes from its first to its last byte that
# differs from the base's file of its name (cmp -l); an insertion gives the
# bytes inserted (kept when they are written); a file whose name the base
# does not have gives all of its bytes (the added files and the renamed one:
# a patch names files, so a renamed file is a new one). Dropped files give
# nothing.
#
# The rows, each printed with its figures and its goal, met or short:
#   1. patch size, each case: the patch payload (the whole file) at most
#      1.2 x (the compressed changed bytes + 64 KiB);
#   2. against zstd --patch-from, each case: each file whose bytes changed
#      on its own, zstd -9 --patch-from=<the base's file> with a long window
#      covering both files (and -M above zstd's 128 MiB reference limit);
#      each file with a new name zstd -9; summed. The patch at most 1.1 x it;
#   3. packing, each case: velm-pack payload --base against the full
#      velm-pack payload of the same tree and target in the same run, at
#      most 2 x the time; the patch's peak memory (/usr/bin/time's maximum resident
#      set) at most 512 MiB;
#   4. applying case a (and case b natively, against the same fresh install,
#      its time without a fixed goal since it writes its large pack whole:
#      its delta there is where the apply holds most): release 1 installed
#      silently by its own velm-setup,
#      then the patch's velm-setup (make setup PAYLOAD=<patch>) run over it
#      silently as a full update runs: at most 0.1 x the time of a fresh
#      silent install of the full release 2 (best of two), afterwards the
#      folder release 2's files byte for byte and velm_version.txt release
#      2's, and its peak memory at most 160 MiB above a fresh install of the
#      demo game's; the same under Wine with VelmSetup.exe (a patch made
#      against release 1's VelmSetup.exe), each peak the Windows process's
#      VmHWM read until it ends, as the large games read it. A patch that
#      make setup does not build, or that the setup program does not apply,
#      is this row's "short" with the reason.
# Everything is removed after the part.
. "$(dirname "$0")/../scripts/common.sh"
. "$ROOT/bench/two_releases.sh"
size=${VELM_PATCH_SIZE:-1G}
work=$ROOT/build/bench/patch
prefix=$work/wine-prefix
drive_c=$prefix/drive_c
release1='--version 0.2.17 --stage-text Pre-Alpha --stage 0 --build 27'
release2='--version 0.2.18 --stage-text Pre-Alpha --stage 0 --build 28'

now() { date +%s.%N; }
seconds_since() { awk -v s="$1" -v e="$(now)" 'BEGIN { printf "%.2f", e - s }'; }
# The peak resident size of a running process (KiB), or nothing once it has ended.
hwm() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status" 2>/dev/null || true; }
best_of_two() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }

cleanup() {
    [ -z "${XVFB_PID:-}" ] || kill "$XVFB_PID" 2>/dev/null
    [ ! -d "$prefix" ] || WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
rm -rf "$work"
mkdir -p "$work"

want=$(bytes_of "$size")
free=$(df -B1 --output=avail "$ROOT/build" | tail -n 1 | tr -d ' ')
# Three games, two releases' payloads twice in make setup's folder and twice
# beside their programs, the full payload of release 2, the base unpacked
# beside a patch, and one install at a time.
need=$((want * 14 + 2 * 1073741824))
echo "== patch: a studio game of $size and two later releases of it"
if [ "$free" -lt "$need" ]; then
    echo "skipped: it needs about $((need / 1000000000)) GB free, $((free / 1000000000)) GB are"
    exit 0
fi
echo "load: $(uptime | sed 's/.*load average: //'); disk: $((free / 1000000000)) GB free"
configure_native build/native Release -DVELM_BENCH=ON
cmake --build build/native -j "$JOBS" --target make_demo_game >/dev/null

# --- the releases ---------------------------------------------------------------
game1=$work/game1 game2=$work/game2 game3=$work/game3
build/native/make_demo_game "$game1" --studio "$size" >/dev/null
make_second_release "$game1" "$game2"

# Case b, with the bytes inserted kept one after another in $work/inserted.bin.
cp -a "$game1" "$game3"
: >"$work/inserted.bin"
insert() { # file offset bytes
    head -c "$3" /dev/urandom >"$work/piece.bin"
    cat "$work/piece.bin" >>"$work/inserted.bin"
    { head -c "$2" "$1"; cat "$work/piece.bin"; tail -c +$(($2 + 1)) "$1"; } >"$work/inserting.bin"
    mv "$work/inserting.bin" "$1"
}
largest=$(tail -n 1 "$work/sizes.txt" | cut -d' ' -f2)
second=$(tail -n 2 "$work/sizes.txt" | head -n 1 | cut -d' ' -f2)
largest_size=$(stat -c %s "$game3/$largest")
insert "$game3/$largest" $((largest_size / 2)) 1048576
insert "$game3/$largest" $((largest_size / 4)) 4096
insert "$game3/$second" $(($(stat -c %s "$game3/$second") / 2)) 4096
echo "case b: 1 MiB and 4 KiB inserted into $largest ($largest_size bytes), 4 KiB into $second" \
    "($(stat -c %s "$game1/$second") bytes)"

# Release 1's setup programs, the base; release 2's, for the fresh install;
# the demo game's, the memory baseline.
setup_of() { # label out make-variables... -> false when make setup failed ($work/setup.log)
    label=$1 out=$2
    shift 2
    start=$(now)
    make -s -C "$ROOT" setup "$@" PAYLOAD_KEY="$PAYLOAD_KEY" PACKAGE_KEY="$PACKAGE_KEY" OUT="$out" \
        >"$work/setup.log" 2>&1 || return 1
    echo "make setup of $label: $(seconds_since "$start") s"
    rm -f "$ROOT"/build/setup-payload/*-[0-9]*.bin # the copies beside the programs are the ones used
}
build/native/make_demo_game "$work/demo" >/dev/null
setup_of "the demo game" "$work/out-demo" GAME="$work/demo" PACK="$release1" &&
    setup_of "release 1" "$work/out1" GAME="$game1" PACK="$release1" &&
    setup_of "release 2" "$work/out2" GAME="$game2" PACK="$release2" ||
    { tail -n 20 "$work/setup.log" >&2; echo "bench: make setup of $label failed" >&2; exit 1; }
rm -rf "$work/demo"
pack=$ROOT/build/setup-native/velm-pack

# --- the patches and the full payload -------------------------------------------
# velm-pack payload, timed: -> $pack_s and $pack_peak (KiB); the summary line
# in $work/pack.log.
timed_pack() { # velm-pack payload options...
    /usr/bin/time -f '%e %M' -o "$work/time.txt" "$pack" payload --key "$PAYLOAD_KEY" "$@" 2>"$work/pack.log" ||
        { cat "$work/pack.log" >&2; echo "bench: velm-pack payload $* failed" >&2; exit 1; }
    read -r pack_s pack_peak <"$work/time.txt"
}
sync
# shellcheck disable=SC2086
timed_pack --from "$game2" --out "$work/full2.bin" $release2 --target linux
full_s=$pack_s full_peak=$pack_peak full_bytes=$(stat -c %s "$work/full2.bin")
rm -f "$work/full2.bin"
# shellcheck disable=SC2086
timed_pack --from "$game2" --base "$work/out1/velm-setup" --out "$work/patch-a.bin" $release2 --target linux
patch_s=$pack_s patch_peak=$pack_peak
echo "case a: $(tail -n 1 "$work/pack.log" | sed 's/^velm-pack: //')"
# shellcheck disable=SC2086
timed_pack --from "$game3" --out "$work/full3.bin" $release2 --target linux
full_b_s=$pack_s
rm -f "$work/full3.bin"
# shellcheck disable=SC2086
timed_pack --from "$game3" --base "$work/out1/velm-setup" --out "$work/patch-b.bin" $release2 --target linux
patch_b_s=$pack_s patch_b_peak=$pack_peak
echo "case b: $(tail -n 1 "$work/pack.log" | sed 's/^velm-pack: //')"

# --- the changed bytes and zstd ----------------------------------------------------
# The changed bytes of a case (see the head of this file) into a file: the
# in-place spans of the files of the same name and size that differ, then
# every file with a new name. -> the changed bytes in $changed_bytes.
changed_of() { # base new out [inserted bytes]
    : >"$3"
    (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort) >"$work/names1.txt"
    (cd "$2" && find . -type f -printf '%P\n' | LC_ALL=C sort) >"$work/names2.txt"
    while IFS= read -r name; do
        [ "$(stat -c %s "$1/$name")" = "$(stat -c %s "$2/$name")" ] || continue
        cmp -s "$1/$name" "$2/$name" && continue
        cmp -l "$1/$name" "$2/$name" | awk 'NR == 1 { f = $1 } { l = $1 } END { print f, l }' >"$work/span.txt"
        read -r first lastb <"$work/span.txt"
        tail -c +"$first" "$2/$name" | head -c $((lastb - first + 1)) >>"$3"
    done <<NAMES
$(LC_ALL=C comm -12 "$work/names1.txt" "$work/names2.txt")
NAMES
    [ -z "${4:-}" ] || cat "$4" >>"$3"
    LC_ALL=C comm -13 "$work/names1.txt" "$work/names2.txt" | while IFS= read -r name; do cat "$2/$name"; done >>"$3"
    changed_bytes=$(stat -c %s "$3")
}
# zstd -9 of the changed bytes: -> bytes.
compressed_of() { zstd -9 -q -c "$1" | wc -c; }
# The sum over a case's files of zstd -9 --patch-from for each file whose
# bytes changed, and zstd -9 for each with a new name: -> bytes.
zstd_sum() { # base new
    sum=0
    while IFS= read -r name; do
        cmp -s "$1/$name" "$2/$name" && continue
        a=$(stat -c %s "$1/$name") b=$(stat -c %s "$2/$name")
        # A window covering the reference and the file, from zstd's default
        # long window up to its largest; -M above 128 MiB, the reference size
        # zstd allows by itself.
        log=27
        while [ "$log" -lt 31 ] && [ $((1 << log)) -lt $((a + b)) ]; do log=$((log + 1)); done
        memory=
        [ "$a" -le 134217728 ] || memory=-M$((a / 1048576 + 1))
        n=$(zstd -9 -q -c --long="$log" $memory --patch-from="$1/$name" "$2/$name" | wc -c)
        sum=$((sum + n))
    done <<NAMES
$(LC_ALL=C comm -12 "$work/names1.txt" "$work/names2.txt")
NAMES
    for name in $(LC_ALL=C comm -13 "$work/names1.txt" "$work/names2.txt"); do
        sum=$((sum + $(zstd -9 -q -c "$2/$name" | wc -c)))
    done
    echo "$sum"
}
changed_of "$game1" "$game2" "$work/changed-a.bin"
changed_a=$changed_bytes compressed_a=$(compressed_of "$work/changed-a.bin")
zstd_a=$(zstd_sum "$game1" "$game2")
rm -f "$work/changed-a.bin"
# The files of case b change in size: the inserted bytes are its changed ones.
changed_of "$game1" "$game3" "$work/changed-b.bin" "$work/inserted.bin"
changed_b=$changed_bytes compressed_b=$(compressed_of "$work/changed-b.bin")
zstd_b=$(zstd_sum "$game1" "$game3")
rm -f "$work/changed-b.bin"

size_a=$(stat -c %s "$work/patch-a.bin") size_b=$(stat -c %s "$work/patch-b.bin")
size_row() { # case patch changed compressed zstd pack-seconds
    awk -v c="$1" -v p="$2" -v ch="$3" -v z="$4" -v zs="$5" -v s="$6" -v sz="$size" 'BEGIN {
        limit = 1.2 * (z + 65536)
        printf "patch case %s (%s): %.0f bytes (packed in %.2f s); changed bytes %.0f, zstd -9 of them %.0f\n", c, sz, p, s, ch, z
        printf "patch goal 1 (%s, case %s): patch / (compressed changed bytes + 64 KiB) %.3f (goal <= 1.2): %s\n",
            sz, c, p / (z + 65536), (p <= limit ? "met" : "short")
        printf "patch goal 2 (%s, case %s): patch %.0f bytes / zstd --patch-from sum %.0f bytes %.3f (goal <= 1.1): %s\n",
            sz, c, p, zs, p / zs, (p <= 1.1 * zs ? "met" : "short") }'
}
size_row a "$size_a" "$changed_a" "$compressed_a" "$zstd_a" "$patch_s"
size_row b "$size_b" "$changed_b" "$compressed_b" "$zstd_b" "$patch_b_s"
awk -v f="$full_s" -v fp="$full_peak" -v fb="$full_bytes" -v p="$patch_s" -v pp="$patch_peak" -v sz="$size" \
    -v fB="$full_b_s" -v pB="$patch_b_s" -v ppB="$patch_b_peak" 'BEGIN {
    printf "velm-pack payload (full, release 2): %.2f s, peak %.1f MiB, %.0f bytes; with --base (case a): %.2f s, peak %.1f MiB\n",
        f, fp / 1024, fb, p, pp / 1024
    printf "patch goal 3 (%s, case a): patch / full pack time %.2f (goal <= 2): %s; patch pack peak %.1f MiB (goal <= 512): %s\n",
        sz, p / f, (p / f <= 2 ? "met" : "short"), pp / 1024, (pp / 1024 <= 512 ? "met" : "short")
    printf "patch goal 3 (%s, case b): patch / full pack time %.2f (%.2f s against %.2f s; goal <= 2): %s; patch pack peak %.1f MiB (goal <= 512): %s\n",
        sz, pB / fB, pB, fB, (pB / fB <= 2 ? "met" : "short"), ppB / 1024, (ppB / 1024 <= 512 ? "met" : "short") }'

# --- applying, natively ------------------------------------------------------------
folder=$work/c/Games/Velm
# A silent run into C:\Games\Velm (what is there is kept), as update_game.sh
# runs one: -> $run_s, $run_peak (KiB); false when it failed.
run() { # program
    mkdir -p "$work/c" "$work/home"
    sync
    HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config VELM_DRIVE_C=$work/c \
        /usr/bin/time -f '%e %M' -o "$work/time.txt" "$1" --install 'C:\Games\Velm' --silent --no-shortcuts \
        >"$work/stdout.txt" 2>"$work/stderr.txt" || return 1
    read -r run_s run_peak <"$work/time.txt"
}
fresh() { rm -rf "$work/c" "$work/home"; }
# The reason a run failed: its last line of error output, or of output.
said() { { tr -d '\r' <"$work/stderr.txt"; tr -d '\r' <"$work/stdout.txt"; } | grep -v '^$' | tail -n 1; }
fresh_runs() { # label program -> "<best seconds> <best peak KiB>" of two fresh installs
    fresh
    run "$2" || { said >&2; echo "bench: the fresh install of $1 failed" >&2; exit 1; }
    s1=$run_s p1=$run_peak
    fresh
    run "$2" || { said >&2; echo "bench: the fresh install of $1 failed" >&2; exit 1; }
    echo "$(best_of_two "$s1" "$run_s") $(best_of_two "$p1" "$run_peak")"
}
# shellcheck disable=SC2046
set -- $(fresh_runs "the demo" "$work/out-demo/velm-setup")
demo_peak=$2
# shellcheck disable=SC2046
set -- $(fresh_runs "release 2" "$work/out2/velm-setup")
fresh_s=$1
# The verdict of an apply: -> the row's end, "met" or "short" with the reason.
apply_row() { # where apply-seconds fresh-seconds apply-peak demo-peak exact version reason
    # The reason through the environment: awk -v would take its backslashes as escapes.
    WHY=$8 awk -v w="$1" -v a="$2" -v f="$3" -v p="$4" -v d="$5" -v ex="$6" -v ve="$7" -v sz="$size" 'BEGIN {
        why = ENVIRON["WHY"]
        if (why != "") {
            printf "patch goal 4 (%s, %s): short (%s)\n", sz, w, why
            exit
        }
        # Case b writes its large pack whole: its time has no fixed goal.
        timed = w !~ /case b/
        ok = (!timed || a / f <= 0.1) && (p - d) / 1024 <= 160 && ex == "yes" && ve == "yes"
        printf "patch goal 4 (%s, %s): apply / fresh install of release 2 time %.3f (%s), %.2f s against %.2f s; peak %.1f MiB, %+.1f MiB over the demo (goal <= +160); exact %s, version %s: %s\n",
            sz, w, a / f, (timed ? "goal <= 0.1" : "no fixed goal: the pack is written whole"), a, f, p / 1024, (p - d) / 1024, ex, ve, (ok ? "met" : "short") }'
}
# The patch's setup programs: -> $why, the reason they are not there (the
# last two lines of make setup's output, make's own aside), or nothing.
patch_setup() { # patch out
    why=
    setup_of "the patch" "$2" PAYLOAD="$1" && return 0
    why="make setup PAYLOAD=<patch>: $(grep -v -E '^$|^make(\[[0-9]+\])?: ' "$work/setup.log" | tail -n 2 |
        tr '\n' ' ' | sed 's/ $//')"
}
# One case natively: release 1 installed fresh, then the case's patch
# program over it; its row. -> the row printed.
apply_natively() { # label patch out game
    patch_setup "$2" "$3"
    apply_s=0 apply_peak=0 apply_exact=no apply_version=no
    if [ -z "$why" ]; then
        fresh
        run "$work/out1/velm-setup" || { said >&2; echo "bench: release 1's install failed" >&2; exit 1; }
        if run "$3/velm-setup"; then
            apply_s=$run_s apply_peak=$run_peak
            install_is_exact "$4" "$folder" "$work/diff.txt" && apply_exact=yes ||
                echo "the patched install differs from $1's release: $(head -n 5 "$work/diff.txt")"
            if grep -q '^version=v0.2.18 ' "$folder/velm_version.txt" 2>/dev/null; then apply_version=yes; fi
        else
            why="the patch's velm-setup: $(said)"
        fi
    fi
    fresh
    apply_row "natively, $1" "$apply_s" "$fresh_s" "$apply_peak" "$demo_peak" "$apply_exact" "$apply_version" "$why"
}
apply_natively "case a" "$work/patch-a.bin" "$work/out-patch" "$game2"
# Case b: a delta inside the largest pack, the apply's memory at its most
# (a base window, a chunk and its frame).
apply_natively "case b" "$work/patch-b.bin" "$work/out-patch-b" "$game3"
rm -rf "$work/out-patch-b" "$game3"

# --- applying, under Wine ----------------------------------------------------------
# A silent install with VelmSetup.exe into C:\bench\Velm (what is there is
# kept), the process's VmHWM read every twentieth of a second until it ends:
# -> $run_s and $run_peak (KiB); false when it failed.
wine_run() { # program
    mkdir -p "$drive_c/bench"
    sync
    start=$(now)
    WINEPREFIX=$prefix HOME=$work/wine-home "$ROOT/scripts/wine-run.sh" "$1" --install 'C:\bench\Velm' --silent \
        --no-shortcuts >"$work/stdout.txt" 2>"$work/stderr.txt" &
    pid=$!
    run_peak=0
    while h=$(hwm "$pid") && [ -n "$h" ]; do
        run_peak=$h
        sleep 0.05
    done
    rc=0
    wait "$pid" || rc=$?
    run_s=$(seconds_since "$start")
    [ "$rc" = 0 ]
}
wine_fresh_runs() { # label program -> "<best seconds> <peak KiB of the second, warm run>"
    rm -rf "$drive_c/bench"
    wine_run "$2" || { said >&2; echo "bench: the fresh install of $1 under Wine failed" >&2; exit 1; }
    s1=$run_s
    rm -rf "$drive_c/bench"
    wine_run "$2" || { said >&2; echo "bench: the fresh install of $1 under Wine failed" >&2; exit 1; }
    echo "$(best_of_two "$s1" "$run_s") $run_peak"
}
start_xvfb
mkdir -p "$work/wine-home"
HOME=$work/wine-home "$ROOT/scripts/wine-prefix.sh" "$prefix" >/dev/null
# One Wine server for every run: waiting for one to go away would add its
# linger time to each.
WINEPREFIX=$prefix /usr/lib/wine/wineserver -p
WINEPREFIX=$prefix HOME=$work/wine-home "$ROOT/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true
# shellcheck disable=SC2046
set -- $(wine_fresh_runs "the demo" "$work/out-demo/VelmSetup.exe")
wine_demo_peak=$2
# shellcheck disable=SC2046
set -- $(wine_fresh_runs "release 2" "$work/out2/VelmSetup.exe")
wine_fresh_s=$1
# The Windows patch: against release 1's VelmSetup.exe, as its full payload
# was packed (our Windows uninstaller, as make setup packs it).
# shellcheck disable=SC2086
timed_pack --from "$game2" --base "$work/out1/VelmSetup.exe" --out "$work/patch-a-windows.bin" $release2 \
    --target windows
patch_setup "$work/patch-a-windows.bin" "$work/out-patch-windows"
apply_s=0 apply_peak=0 apply_exact=no apply_version=no
if [ -z "$why" ]; then
    rm -rf "$drive_c/bench"
    wine_run "$work/out1/VelmSetup.exe" || { said >&2; echo "bench: release 1's install under Wine failed" >&2; exit 1; }
    if wine_run "$work/out-patch-windows/VelmSetup.exe"; then
        apply_s=$run_s apply_peak=$run_peak
        install_is_exact "$game2" "$drive_c/bench/Velm" "$work/diff.txt" && apply_exact=yes ||
            echo "the patched install under Wine differs from release 2: $(head -n 5 "$work/diff.txt")"
        if grep -q '^version=v0.2.18 ' "$drive_c/bench/Velm/velm_version.txt" 2>/dev/null; then apply_version=yes; fi
    else
        why="the patch's VelmSetup.exe: $(said)"
    fi
fi
rm -rf "$drive_c/bench"
apply_row "under Wine" "$apply_s" "$wine_fresh_s" "$apply_peak" "$wine_demo_peak" "$apply_exact" "$apply_version" \
    "$why"
