#!/bin/sh
# The large-game part of make bench (scripts/bench.sh runs it last;
# VELM_BENCH_PART=large make bench runs it alone). For each size in
# VELM_LARGE_SIZES (default "1G 2G 6G", sizes make_demo_game --studio takes)
# a studio's game is made, built into both setup programs by make setup
# (in volumes beside the programs above 1 GiB) and installed natively and
# under Wine. Each goal is printed beside its figures, met or short, against
# the same measurements of the demo game built and run the same way:
#   goal 1: the game packs, builds and installs, natively and under Wine
#           (silent), every file exact (diff -r against the game folder);
#           for a game of 6G and more the largest file is at least 4.5 GiB
#           and the total at least 6 GB; VelmSetup.exe's SizeOfImage (the
#           PE optional header's) is under 1 GiB;
#   goal 2: process start to the wizard's first frame (the launch against
#           the "First frame" line of its --log), best of 3 taking turns
#           with the demo's program, at most 0.5 s more than with the demo
#           payload, natively and under Wine;
#   goal 3: the peak memory of a silent install, natively (/usr/bin/time)
#           and under Wine (the Windows process's VmHWM, read until it
#           ends), at most 160 MiB above the demo's; the peak of each
#           velm-pack payload that make setup runs (VmHWM, read the same
#           way) at most 512 MiB;
#   goal 4: the native silent install at most 1.5x cp -r of the game folder
#           from a warm cache (best of 2 each); one cold run of both (the
#           caches dropped before each); beside them the floor: reading the
#           volumes and their SHA-256 (openssl);
#   goal 5: one byte flipped in the middle of velm-setup's last volume, or
#           of velm-setup when it carries the payload (flipped back after):
#           the native silent install exits 1 with the payload's error text, and every file it left is the game's,
#           byte for byte, so the changed byte was never written
#           (tests/volume_tamper_test.sh changes every part of a small
#           game's payload, natively and signed under Wine).
# A size is removed (game, programs, volumes, installs) after its part; one
# that would not fit on the disk is skipped with a note. The disk figures
# of each payload are printed with it, and at the end one line a size.
. "$(dirname "$0")/../scripts/common.sh"
sizes=${VELM_LARGE_SIZES:-1G 2G 6G}
work=$ROOT/build/bench/large
prefix=$work/wine-prefix
drive_c=$prefix/drive_c
summary=$work/summary.txt
pack_options='--version 0.2.17 --stage-text Pre-Alpha --stage 0 --build 27'

now() { date +%s.%N; }
seconds_since() { awk -v s="$1" -v e="$(now)" 'BEGIN { printf "%.2f", e - s }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; } # KiB -> MiB
# The peak resident size of a running process (KiB), or nothing once it has ended.
hwm() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status" 2>/dev/null || true; }

bytes_of() { # 6G, 1536M, 512K or bytes -> bytes
    case $1 in
    *G) echo $((${1%G} * 1073741824)) ;;
    *M) echo $((${1%M} * 1048576)) ;;
    *K) echo $((${1%K} * 1024)) ;;
    *) echo "$1" ;;
    esac
}

cleanup() {
    [ -z "${XVFB_PID:-}" ] || kill "$XVFB_PID" 2>/dev/null
    WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
    rm -rf "$work/game" "$work/out" "$work/c" "$work/native-home" "$drive_c/bench"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
rm -rf "$work/game" "$work/out" "$work/c" "$work/native-home"
mkdir -p "$work"
: >"$summary"

configure_native build/native Release -DVELM_BENCH=ON
cmake --build build/native -j "$JOBS" --target make_demo_game >/dev/null

# --- the measurements ---------------------------------------------------------

# make setup of a game folder into $work/out, reading the VmHWM of each
# velm-pack it runs every tenth of a second: -> $work/setup.log and
# $setup_s (seconds), $setup_rc, $pack_peak (KiB, the largest of the
# payload runs), $pack_times ("<seconds> <seconds>", each payload run from
# its first to its last reading) and $inspect_peak (KiB).
make_setup() { # game
    rm -rf "$work/out"
    : >"$work/samples"
    packer=$ROOT/build/setup-native/velm-pack
    start=$(now)
    make -s -C "$ROOT" setup GAME="$1" PACK="$pack_options" PAYLOAD_KEY="$PAYLOAD_KEY" \
        PACKAGE_KEY="$PACKAGE_KEY" OUT="$work/out" >"$work/setup.log" 2>&1 &
    make_pid=$!
    while kill -0 "$make_pid" 2>/dev/null; do
        for p in $(pgrep -x velm-pack 2>/dev/null); do
            [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$packer" ] || continue
            verb=$( (tr '\0' '\n' <"/proc/$p/cmdline") 2>/dev/null | sed -n 2p) # it may have ended
            h=$(hwm "$p")
            [ -z "$h" ] || echo "$p $verb $(now) $h" >>"$work/samples"
        done
        sleep 0.1
    done
    setup_rc=0
    wait "$make_pid" || setup_rc=$?
    setup_s=$(seconds_since "$start")
    pack_peak=$(awk '$2 == "payload" && $4 > m { m = $4 } END { print m + 0 }' "$work/samples")
    inspect_peak=$(awk '$2 != "payload" && $4 > m { m = $4 } END { print m + 0 }' "$work/samples")
    pack_times=$(awk '$2 == "payload" { if (!($1 in s)) { s[$1] = $3; order[n++] = $1 } e[$1] = $3 }
        END { for (i = 0; i < n; i++) printf "%s%.1f s", (i ? ", " : ""), e[order[i]] - s[order[i]] }' "$work/samples")
}

# A silent install with velm-setup into $work/c/Games/Velm, left there:
# -> $run_s and $run_peak (KiB); false when it failed.
native_install() { # program
    rm -rf "$work/c" "$work/native-home"
    mkdir -p "$work/c" "$work/native-home"
    sync
    HOME=$work/native-home XDG_DATA_HOME=$work/native-home/.local/share XDG_CONFIG_HOME=$work/native-home/.config VELM_DRIVE_C=$work/c \
        /usr/bin/time -f '%e %M' -o "$work/time.txt" "$1" --install 'C:\Games\Velm' --silent \
        >"$work/stdout.txt" 2>"$work/stderr.txt" || return 1
    read -r run_s run_peak <"$work/time.txt"
}

# A silent install with VelmSetup.exe under Wine into C:\bench\Velm, left
# there, the process's VmHWM read every twentieth of a second until it
# ends: -> $run_s and $run_peak (KiB); false when it failed.
wine_install() { # program
    rm -rf "$drive_c/bench"
    mkdir -p "$drive_c/bench"
    sync
    start=$(now)
    WINEPREFIX=$prefix HOME=$work/wine-home "$ROOT/scripts/wine-run.sh" "$1" --install 'C:\bench\Velm' --silent \
        >"$work/stdout.txt" 2>"$work/stderr.txt" &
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

# Whether every file of the game is in the install, byte for byte, and
# nothing else but what an install adds; the differences in $work/diff.txt.
exact() { # game install
    diff -rq "$1" "$2" >"$work/diff.txt" 2>&1
    grep -v -x -e "Only in $2: velm_version.txt" -e "Only in $2: VelmInstallInfo.txt" \
        -e "Only in $2: VelmUninstall.exe" "$work/diff.txt" >"$work/diff-left.txt"
    [ ! -s "$work/diff-left.txt" ]
}

# Flips one byte of a file in place (XOR 0xFF): twice gives the file back.
flip_byte() { # file offset
    b=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
    # shellcheck disable=SC2059
    printf "$(printf '\\%03o' $((b ^ 255)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# Goal 5 on the game just built: -> $tamper (met or short) and $tamper_note.
tamper_check() {
    # The last volume, or the program itself when the payload is in it (its
    # middle is then the payload's).
    last=$(find "$work/out" -maxdepth 1 -name 'velm-setup-[0-9]*.bin' | sort -V | tail -n 1)
    [ -n "$last" ] || last=$work/out/velm-setup
    at=$(($(stat -c %s "$last") / 2))
    flip_byte "$last" "$at"
    rm -rf "$work/c" "$work/native-home"
    mkdir -p "$work/c" "$work/native-home"
    rc=0
    HOME=$work/native-home XDG_DATA_HOME=$work/native-home/.local/share XDG_CONFIG_HOME=$work/native-home/.config \
        VELM_DRIVE_C=$work/c "$work/out/velm-setup" --install 'C:\Games\Velm' --silent \
        >"$work/stdout.txt" 2>"$work/stderr.txt" || rc=$?
    flip_byte "$last" "$at"
    said=$(tr -d '\r' <"$work/stderr.txt" | tail -n 1)
    folder=$work/c/Games/Velm
    left=$(find "$folder" -type f 2>/dev/null | wc -l)
    changed=0
    if [ -d "$folder" ]; then
        # Every file left must be the game's (or one the install writes itself).
        diff -rq "$work/game" "$folder" 2>&1 | grep -v '^Only in ' >"$work/tamper-diff.txt" || true
        changed=$(wc -l <"$work/tamper-diff.txt")
    fi
    tamper_note="byte $at of $(basename "$last") flipped: exit $rc, '$said'; $left files left, $changed differ from the game"
    tamper=short
    case $said in
    "[VelmSetup] Error: Embedded installer archive is missing or corrupt." | \
        "[VelmSetup] Payload volumes damaged: "* | "[VelmSetup] Payload volume damaged: "* | \
        "[VelmSetup] Payload missing or damaged in the program: "*)
        [ "$rc" = 1 ] && [ "$changed" = 0 ] && tamper=met
        ;;
    esac
    rm -rf "$work/c" "$work/native-home"
}

best_of_two() { # seconds seconds -> the smaller
    awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'
}

timed() { # command... -> seconds
    start=$(now)
    "$@" >/dev/null 2>&1 || echo "bench: '$*' failed" >&2
    seconds_since "$start"
}

drop_caches() { sync && echo 3 >/proc/sys/vm/drop_caches; }

# The time of the log's first line holding text, as seconds since the epoch.
log_time() { # log text
    stamp=$(tr -d '\r' <"$1" | awk -v t="$2" 'index($0, t) { print $1, $2; exit }')
    [ -n "$stamp" ] && date -d "$stamp" +%s.%N
}

# One start of the wizard, ended once its log holds "First frame": the
# launch's time against that line's (the log's times are to the
# millisecond). -> "<start to first frame> <start to the log's first line>"
# in seconds, "999 0" when no frame came.
frame_once() { # native|windows program
    if [ "$1" = native ]; then
        log=$work/c/frame.log
        rm -rf "$work/c" "$work/native-home"
        mkdir -p "$work/c" "$work/native-home"
        start=$(now)
        HOME=$work/native-home XDG_DATA_HOME=$work/native-home/.local/share XDG_CONFIG_HOME=$work/native-home/.config \
            VELM_DRIVE_C=$work/c "$2" --log 'C:\frame.log' >/dev/null 2>&1 &
    else
        log=$drive_c/frame.log
        rm -f "$log"
        start=$(now)
        WINEPREFIX=$prefix HOME=$work/wine-home "$ROOT/scripts/wine-run.sh" "$2" --log 'C:\frame.log' \
            >/dev/null 2>&1 &
    fi
    pid=$!
    deadline=$(($(date +%s) + 120))
    until grep -q '  First frame' "$log" 2>/dev/null; do
        kill -0 "$pid" 2>/dev/null && [ "$(date +%s)" -lt "$deadline" ] || break
        sleep 0.02
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true # killed: its status is not 0
    frame=$(log_time "$log" '  First frame') || { echo "999 0"; return 0; }
    first=$(log_time "$log" '  Velm Setup ') || first=$frame
    awk -v s="$start" -v f="$frame" -v m="$first" 'BEGIN { printf "%.3f %.3f\n", f - s, m - s }'
}

# Process start to the wizard's first frame of a program and of the demo's,
# their runs taking turns so that a busy moment of the shared machine falls
# on both, the best of 3 each. -> "<program's> <its log's first line>
# <demo's> <its log's first line>".
first_frames() { # native|windows program demo-program
    a="999 0" b="999 0"
    for _ in 1 2 3; do
        a=$(echo "$a $(frame_once "$1" "$2")" | awk '{ print ($3 < $1 ? $3 " " $4 : $1 " " $2) }')
        b=$(echo "$b $(frame_once "$1" "$3")" | awk '{ print ($3 < $1 ? $3 " " $4 : $1 " " $2) }')
    done
    echo "$a $b"
}

size_of_image() { # PE file -> SizeOfImage (the optional header's, 56 bytes in)
    at=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
    od -An -tu4 -j$((at + 24 + 56)) -N4 "$1" | tr -d ' '
}

tree_facts() { # folder -> "<files> <bytes> <largest>"
    find "$1" -type f -printf '%s\n' | awk '{ n++; s += $1; if ($1 > m) m = $1 } END { printf "%d %.0f %.0f\n", n, s, m }'
}

payload_facts() { # out program -> "<program bytes> <volumes> <volume bytes>"
    p=$(stat -c %s "$1/$2")
    base=${2%.exe}
    find "$1" -maxdepth 1 -name "$base-[0-9]*.bin" -printf '%s\n' |
        awk -v p="$p" '{ n++; s += $1 } END { printf "%.0f %d %.0f\n", p, n, s }'
}

# --- the demo game: the baseline ------------------------------------------------
echo "== large games: the demo game's setup programs, the baseline (sizes: $sizes)"
echo "load: $(uptime | sed 's/.*load average: //')"
start_xvfb
if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$work/wine-home"
    HOME=$work/wine-home "$ROOT/scripts/wine-prefix.sh" "$prefix" >/dev/null
fi
# One Wine server for every run: waiting for one to go away would add its
# linger time to each.
WINEPREFIX=$prefix /usr/lib/wine/wineserver -p
WINEPREFIX=$prefix HOME=$work/wine-home "$ROOT/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true

rm -rf "$work/demo"
build/native/make_demo_game "$work/demo" >/dev/null
make_setup "$work/demo"
[ "$setup_rc" = 0 ] || { tail -n 20 "$work/setup.log" >&2; echo "bench: make setup of the demo game failed" >&2; exit 1; }
echo "make setup of the demo game: $setup_s s (building both programs, from scratch on a first run)"
cp "$work/out/velm-setup" "$work/out/VelmSetup.exe" "$work/out/velm_assets.vpak" "$work/"
# The peaks as for each size: the lower of two runs natively, the second
# (warm) run under Wine.
native_install "$work/velm-setup" && first_peak=$run_peak && native_install "$work/velm-setup" ||
    { cat "$work/stderr.txt" >&2; echo "bench: the demo's native install failed" >&2; exit 1; }
demo_native_peak=$(best_of_two "$first_peak" "$run_peak")
demo_native_s=$run_s
wine_install "$work/VelmSetup.exe" && wine_install "$work/VelmSetup.exe" ||
    { cat "$work/stderr.txt" >&2; echo "bench: the demo's install under Wine failed" >&2; exit 1; }
demo_wine_peak=$run_peak
demo_wine_s=$run_s
awk -v n="$demo_native_peak" -v w="$demo_wine_peak" -v ns="$demo_native_s" -v ws="$demo_wine_s" 'BEGIN {
    printf "demo: silent install natively %.2f s, peak %.1f MiB; under Wine %.2f s, peak %.1f MiB\n", ns, n / 1024,
        ws, w / 1024 }'
rm -rf "$work/demo" "$work/out" "$drive_c/bench" "$work/c"

# --- each size ------------------------------------------------------------------
size_part() { # size
    size=$1
    want=$(bytes_of "$size")
    free=$(df -B1 --output=avail "$work" | tail -n 1 | tr -d ' ')
    # The game, the payload twice in make setup's folder and twice beside the
    # programs, and one install at a time.
    need=$((want * 6 + 2 * 1073741824))
    echo "== large game $size"
    if [ "$free" -lt "$need" ]; then
        echo "skipped: it needs about $((need / 1000000000)) GB free, $((free / 1000000000)) GB are"
        echo "$size skipped" >>"$summary"
        return 0
    fi
    echo "load: $(uptime | sed 's/.*load average: //'); disk: $((free / 1000000000)) GB free"
    start=$(now)
    build/native/make_demo_game "$work/game" --studio "$size" >"$work/make.txt"
    echo "make_demo_game --studio $size: $(seconds_since "$start") s"
    # shellcheck disable=SC2046
    set -- $(tree_facts "$work/game")
    files=$1 game_bytes=$2 largest=$3
    echo "game: $files files, $game_bytes bytes, the largest $largest bytes"

    make_setup "$work/game"
    packed=no built=no
    grep -q '^== packing' "$work/setup.log" && [ -n "$pack_times" ] && packed=yes
    [ "$setup_rc" = 0 ] && [ -f "$work/out/velm-setup" ] && [ -f "$work/out/VelmSetup.exe" ] && built=yes && packed=yes
    echo "make setup: $setup_s s, exit $setup_rc; velm-pack payload (Windows, Linux): $pack_times, peak" \
        "$(mib "$pack_peak") MiB; velm-pack inspect and manifest peak $(mib "$inspect_peak") MiB (the pages of" \
        "the payload they map count)"
    if [ "$built" = no ]; then
        tail -n 5 "$work/setup.log"
        echo "large goal 1 ($size): packs $packed, builds no: short"
        echo "$size make-setup-failed" >>"$summary"
        rm -rf "$work/game" "$work/out"
        return 0
    fi
    grep '^== .*: velm-setup' "$work/setup.log" | sed 's/^== //'
    rm -f "$ROOT"/build/setup-payload/*-[0-9]*.bin # the copies beside the programs are the ones used
    image=$(size_of_image "$work/out/VelmSetup.exe")
    set -- $(payload_facts "$work/out" velm-setup)
    linux_program=$1 linux_volumes=$2 linux_volume_bytes=$3
    set -- $(payload_facts "$work/out" VelmSetup.exe)
    windows_program=$1 windows_volumes=$2 windows_volume_bytes=$3
    echo "disk: velm-setup $linux_program bytes, volumes: $linux_volumes, $linux_volume_bytes bytes;" \
        "VelmSetup.exe $windows_program bytes (SizeOfImage $image), volumes: $windows_volumes," \
        "$windows_volume_bytes bytes; $(du -sh "$work/out" | cut -f1) in the programs' folder"

    # Natively, warm: the first install also warms the volumes; it is the one checked.
    native_ok=no native_exact=no
    if native_install "$work/out/velm-setup"; then
        native_ok=yes
        first_s=$run_s first_peak=$run_peak
        exact "$work/game" "$work/c/Games/Velm" && native_exact=yes ||
            echo "native install differs: $(head -n 5 "$work/diff-left.txt")"
        if native_install "$work/out/velm-setup"; then
            install_s=$(best_of_two "$first_s" "$run_s")
            native_peak=$(best_of_two "$first_peak" "$run_peak")
        else
            install_s=$first_s native_peak=$first_peak
        fi
    else
        echo "native install failed: $(cat "$work/stderr.txt")"
        install_s=0 native_peak=0
    fi
    rm -rf "$work/c"
    mkdir -p "$work/c"
    copy_a=$(timed cp -r "$work/game" "$work/c/copy")
    rm -rf "$work/c/copy"
    sync
    copy_b=$(timed cp -r "$work/game" "$work/c/copy")
    rm -rf "$work/c/copy"
    copy_s=$(best_of_two "$copy_a" "$copy_b")
    # The floor's files: velm-setup and its volumes (no blanks in their paths).
    payload_files=$(find "$work/out" -maxdepth 1 \( -name velm-setup -o -name 'velm-setup-[0-9]*.bin' \) | sort)
    # shellcheck disable=SC2086
    read_s=$(timed cat $payload_files)
    # shellcheck disable=SC2086
    digest_s=$(timed openssl dgst -sha256 $payload_files)
    payload_bytes=$((linux_program + linux_volume_bytes))
    if [ -w /proc/sys/vm/drop_caches ]; then
        drop_caches
        cold_copy_s=$(timed cp -r "$work/game" "$work/c/copy")
        rm -rf "$work/c/copy"
        drop_caches
        if native_install "$work/out/velm-setup"; then cold_install_s=$run_s; else cold_install_s=failed; fi
        rm -rf "$work/c"
    else
        cold_copy_s="(no root)" cold_install_s="(no root)"
    fi
    native_frames=$(first_frames native "$work/out/velm-setup" "$work/velm-setup")
    tamper_check

    # Under Wine.
    wine_ok=no wine_exact=no wine_s=0 wine_peak=0
    if wine_install "$work/out/VelmSetup.exe"; then
        wine_ok=yes wine_s=$run_s wine_peak=$run_peak
        exact "$work/game" "$drive_c/bench/Velm" && wine_exact=yes ||
            echo "install under Wine differs: $(head -n 5 "$work/diff-left.txt")"
    else
        echo "install under Wine failed: $(cat "$work/stderr.txt")"
    fi
    rm -rf "$drive_c/bench"
    wine_frames=$(first_frames windows "$work/out/VelmSetup.exe" "$work/VelmSetup.exe")

    # The figures, then each goal.
    awk -v n="$game_bytes" -v i="$install_s" -v c="$copy_s" -v r="$read_s" -v d="$digest_s" -v p="$payload_bytes" \
        -v ci="$cold_install_s" -v cc="$cold_copy_s" -v w="$wine_s" 'BEGIN {
        printf "native silent install, warm: %7.2f s %7.1f MB/s (best of 2)\n", i, n / i / 1e6
        printf "cp -r of the game, warm:     %7.2f s %7.1f MB/s (best of 2)\n", c, n / c / 1e6
        printf "floor: reading the payload %.2f s, its SHA-256 (openssl) %.2f s, %.0f bytes\n", r, d, p
        printf "cold (caches dropped before each): native silent install %s s, cp -r %s s\n", ci, cc
        printf "VelmSetup.exe --silent under Wine: %.2f s %.1f MB/s\n", w, n / w / 1e6 }'
    sizes_met=yes sizes_note="(the size goals are the 6G game's)"
    if [ "$want" -ge 6442450944 ]; then
        sizes_note="(largest >= 4831838208, total >= 6000000000)"
        [ "$largest" -ge 4831838208 ] && [ "$game_bytes" -ge 6000000000 ] || sizes_met=no
    fi
    goal1=met
    for flag in "$packed" "$built" "$native_ok" "$native_exact" "$wine_ok" "$wine_exact" "$sizes_met"; do
        [ "$flag" = yes ] || goal1=short
    done
    [ "$image" -lt 1073741824 ] || goal1=short
    echo "large goal 1 ($size): packs $packed, builds $built, installs natively $native_ok (exact $native_exact)," \
        "under Wine $wine_ok (exact $wine_exact); largest file $largest bytes, total $game_bytes bytes" \
        "$sizes_note; SizeOfImage $image bytes (< 1073741824): $goal1"
    echo "$native_frames $wine_frames" | awk -v s="$size" '
        function v(x) { return x <= 0.5 ? "met" : "short" }
        {
        printf "start to first frame (best of 3, taking turns with the demo): natively %.3f s (demo %.3f s), under Wine %.3f s (demo %.3f s); the log opened %.3f s and %.3f s after the start\n",
            $1, $3, $5, $7, $2, $6
        printf "large goal 2 (%s): natively %+.3f s (goal <= +0.5 s): %s; under Wine %+.3f s (goal <= +0.5 s): %s\n",
            s, $1 - $3, v($1 - $3), $5 - $7, v($5 - $7) }'
    awk -v s="$size" -v n="$native_peak" -v dn="$demo_native_peak" -v w="$wine_peak" -v dw="$demo_wine_peak" \
        -v p="$pack_peak" 'function v(x, g) { return x <= g ? "met" : "short" }
        BEGIN {
        printf "large goal 3 (%s): native install peak %.1f MiB, %+.1f MiB over the demo (goal <= +160): %s;", s,
            n / 1024, (n - dn) / 1024, v((n - dn) / 1024, 160)
        printf " under Wine %.1f MiB, %+.1f MiB (goal <= +160): %s;", w / 1024, (w - dw) / 1024, v((w - dw) / 1024, 160)
        printf " velm-pack payload peak %.1f MiB (goal <= 512): %s\n", p / 1024, v(p / 1024, 512) }'
    awk -v s="$size" -v i="$install_s" -v c="$copy_s" 'BEGIN {
        printf "large goal 4 (%s): native install / cp -r, warm, %.2f (goal <= 1.5): %s\n", s, i / c, (i / c <= 1.5 ? "met" : "short") }'
    printf '%s\n' "large goal 5 ($size): $tamper_note: $tamper" # the message holds backslashes
    echo "$size $game_bytes $payload_bytes $setup_s $pack_peak $install_s $copy_s $cold_install_s $cold_copy_s" \
        "$native_peak $wine_s $wine_peak $native_frames $wine_frames" >>"$summary"
    rm -rf "$work/game" "$work/out" "$work/c" "$work/native-home"
}

for size in $sizes; do
    size_part "$size"
done

echo "== large games, one line a size (times in s, peaks in MiB); load: $(uptime | sed 's/.*load average: //')"
printf '%-5s %11s %11s %6s %9s %7s %6s %8s %7s %6s %6s %9s %6s %6s %6s %6s\n' size game payload setup pack-peak \
    install cp-r cold-ins cold-cp peak wine wine-peak frame demo w-frame w-demo
awk '$2 == "skipped" || $2 == "make-setup-failed" { print $1, $2; next }
    { printf "%-5s %11.0f %11.0f %6.1f %9.1f %7.2f %6.2f %8s %7s %6.1f %6.2f %9.1f %6.3f %6.3f %6.3f %6.3f\n",
        $1, $2, $3, $4, $5 / 1024, $6, $7, $8, $9, $10 / 1024, $11, $12 / 1024, $13, $15, $17, $19 }' "$summary"
