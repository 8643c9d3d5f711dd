#!/bin/sh
# make bench: figures and ratios against baselines measured in the same run,
# each goal's ratio printed beside it, met or short.
#   goal 4: the primitives against OpenSSL and zlib;
#   goal 5: velm-pack payload of the realistic game tree against makensis
#           (zlib) of the same tree: time, both cores, size;
#   goal 3: opening the large demo's and the realistic tree's payloads
#           against openssl doing ChaCha20 and SHA-256 over the same bytes;
#   goals 1 and 6: silent installs of the large demo and the realistic tree
#           against cp -r and tar xzf of the same tree into the same kind
#           of folder (time, MB/s, peak memory against the payload's size);
#   goal 3: the time from start to the wizard on screen, large payload
#           against the demo's;
#   goal 2: the realistic tree installed under Wine against an NSIS
#           installer of it and a program that only writes its files;
#   goal 7: each fuzz target's executions per second;
#   goal 8: the realistic tree installed by the wizard (the walkthrough)
#           against the silent install, each run timed by its own --log;
#   drawing the wizard, and its idle CPU share on the intro page;
#   goals 1 to 4 of large games (bench/large_game.sh): studio games of the
#           sizes in VELM_LARGE_SIZES (default "1G 2G 6G") built by make
#           setup and installed natively and under Wine;
#   the update and the repair (bench/update_game.sh): a studio game of
#           VELM_UPDATE_SIZE (default 1G) in two releases, the update's time
#           and bytes written against a fresh install, and a repair of three
#           damaged files;
#   the patch (bench/patch_game.sh): a studio game of VELM_PATCH_SIZE
#           (default 1G) and two later releases, each patch's size against
#           its changed bytes compressed and against zstd --patch-from,
#           its packing against a full pack, and its apply against a fresh
#           install, natively and under Wine.
# VELM_BENCH_PART=wizard runs the wizard's part alone, VELM_BENCH_PART=large
# the large games' part, VELM_BENCH_PART=update the update's,
# VELM_BENCH_PART=patch the patch's.
. "$(dirname "$0")/common.sh"
userHome=$HOME # the wizard's part points HOME into a Wine prefix's

# The unfocused intro page before the wizard capped an unwatched window at 10
# frames a second: velm-setup of commit c902f38 (the parent of that change),
# Release, on this bench's X server with the window unfocused, measured by
# bench/idle_cpu.sh over 10 s: the lowest of three runs (94.5, 151.5 and
# 174.8 %, on the shared 2-core machine at a load of about 5). The goal is
# half of it.
IDLE_UNFOCUSED_BEFORE=94.5
IDLE_SECONDS=${VELM_IDLE_SECONDS:-10}

# The wizard's part: drawing each page, the idle CPU share of the intro page,
# natively and the drawing under Wine. Alone with VELM_BENCH_PART=wizard.
wizard_part() {
    echo "== drawing the wizard (software renderer on a private X server)"
    cmake --build build/native -j "$JOBS" --target bench_wizard velm_assets velm-setup velm_payload_windows
    configure_windows build/windows-release "$ROOT/build/native/payload/velm_payload_windows.bin" \
        -DVELM_ASSETS_VPAK="$ROOT/build/native/velm_assets.vpak" -DVELM_TESTS=OFF -DVELM_BENCH=ON
    cmake --build build/windows-release -j "$JOBS" --target bench_wizard velm_assets
    start_xvfb
    echo "-- native, no MSAA (the goal: 60 fps on every page)"
    build/native/bench_wizard 200 --no-msaa
    echo "-- native, 4x MSAA asked for (the window's setting)"
    build/native/bench_wizard 200
    # The wizard left alone: the CPU it takes with nobody watching was 10 frames
    # a second's worth of it; the goal is half of what it took before that cap.
    echo "-- native, the intro page left alone (velm-setup, $IDLE_SECONDS s each)"
    idle=$(bench/idle_cpu.sh build/native/velm-setup "$IDLE_SECONDS")
    echo "$idle" | awk -v base="$IDLE_UNFOCUSED_BEFORE" '{
        goal = base / 2
        printf "intro page idle CPU (share of one core): focused %.1f %%, unfocused %.1f %%\n", $2, $4
        printf "goal: unfocused <= %.1f %% (half of %.1f %%, unfocused before the 10-frame cap): %s\n", goal, base,
            ($4 <= goal ? "met" : "short") }'
    export WINEPREFIX=$bench/wine-prefix HOME=$bench/wine-home
    mkdir -p "$HOME"
    [ -f "$WINEPREFIX/system.reg" ] || "$ROOT/scripts/wine-prefix.sh" "$WINEPREFIX" >/dev/null
    echo "-- Windows build under Wine, no MSAA"
    "$ROOT/scripts/wine-run.sh" build/windows-release/bench_wizard.exe 200 --no-msaa
    echo "-- Windows build under Wine, 4x MSAA asked for"
    "$ROOT/scripts/wine-run.sh" build/windows-release/bench_wizard.exe 200
    /usr/lib/wine/wineserver -k 2>/dev/null
    /usr/lib/wine/wineserver -w 2>/dev/null
    kill "$XVFB_PID" 2>/dev/null
}

bench=$ROOT/build/bench
mkdir -p "$bench"
configure_native build/native Release -DVELM_BENCH=ON
if [ "${VELM_BENCH_PART:-}" = wizard ]; then
    wizard_part
    exit 0
fi
[ "${VELM_BENCH_PART:-}" != large ] || exec "$ROOT/bench/large_game.sh"
[ "${VELM_BENCH_PART:-}" != update ] || exec "$ROOT/bench/update_game.sh"
[ "${VELM_BENCH_PART:-}" != patch ] || exec "$ROOT/bench/patch_game.sh"
cmake --build build/native -j "$JOBS" --target bench_primitives bench_payload_open bench_write_floor velm-pack \
    make_demo_game

echo "== goal 4: primitives"
build/native/bench/bench_primitives "${1:-256}"

# No uninstaller in the bench payloads: the trees are compared as they are.
packArgs="--key $PAYLOAD_KEY --version 0.2.17 --stage-text Pre-Alpha --stage 0 --build 27 --no-uninstaller"
if [ ! -f "$bench/large_payload.bin" ] || [ "$PAYLOAD_KEY" -nt "$bench/large_payload.bin" ]; then
    echo "== making the large demo game and its payload"
    rm -rf "$bench/demo_large"
    build/native/make_demo_game "$bench/demo_large" --large
    build/native/velm-pack payload --from "$bench/demo_large" --out "$bench/large_payload.bin" $packArgs 2>/dev/null
fi
if [ ! -f "$bench/realistic/VERSION.txt" ] || [ tools/velm-demo/make_demo_game.cpp -nt "$bench/realistic/VERSION.txt" ]; then
    echo "== making the realistic game tree"
    rm -rf "$bench/realistic"
    build/native/make_demo_game "$bench/realistic" --realistic
fi
bytes=$(du -sb "$bench/demo_large" | awk '{print $1}')
realistic_bytes=$(du -sb "$bench/realistic" | awk '{print $1}')
realistic_files=$(find "$bench/realistic" -type f | wc -l)

echo "== goal 5: velm-pack payload of the realistic tree ($realistic_files files, $realistic_bytes bytes) against makensis"
# makensis: zlib, amd64-unicode, one section with File /r.
cat >"$bench/realistic.nsi" <<NSI
Unicode true
Target amd64-unicode
SetCompressor zlib
RequestExecutionLevel user
Name "Velm"
OutFile "$bench/realistic_nsis.exe"
InstallDir "C:\\Games\\Velm"
Section
SetOutPath \$INSTDIR
File /r "$bench/realistic/*"
SectionEnd
NSI
sync
/usr/bin/time -f '%e %P' -o "$bench/time.txt" build/native/velm-pack payload --from "$bench/realistic" \
    --out "$bench/realistic_payload.bin" $packArgs 2>"$bench/pack.log" || { cat "$bench/pack.log" >&2; exit 1; }
read -r pack_s pack_cpu <"$bench/time.txt"
grep -q 'files, ' "$bench/pack.log" && progress=kept || progress=missing
/usr/bin/time -f '%e %P' -o "$bench/time.txt" makensis -V1 "$bench/realistic.nsi" >/dev/null ||
    { echo "bench: makensis failed" >&2; exit 1; }
read -r nsis_s nsis_cpu <"$bench/time.txt"
pack_size=$(stat -c %s "$bench/realistic_payload.bin")
nsis_size=$(stat -c %s "$bench/realistic_nsis.exe")
time_ratio=$(awk -v a="$pack_s" -v b="$nsis_s" 'BEGIN { printf "%.3f", a / b }')
size_ratio=$(awk -v a="$pack_size" -v b="$nsis_size" 'BEGIN { printf "%.4f", a / b }')
printf 'velm-pack payload: %7.2f s, CPU %s (both cores: above 100%%), %s bytes, progress line %s\n' \
    "$pack_s" "$pack_cpu" "$pack_size" "$progress"
printf 'makensis (zlib):   %7.2f s, CPU %s, %s bytes\n' "$nsis_s" "$nsis_cpu" "$nsis_size"
echo "goal 5: velm-pack / makensis time $time_ratio (goal <= 0.1): $(verdict "$time_ratio" 0.1 le);" \
    "size $size_ratio (goal <= 1): $(verdict "$size_ratio" 1 le)"

# Opening a payload as at start-up against openssl enc + dgst on its bytes.
best() { # command... -> best of 3 wall seconds
    b=999999
    for _ in 1 2 3; do
        s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
        b=$(echo "$s $e $b" | awk '{t = $2 - $1; print (t < $3 ? t : $3)}')
    done
    echo "$b"
}
open_goal() { # label payload
    payload_bytes=$(stat -c %s "$2")
    open_s=$(build/native/bench/bench_payload_open "$2" "$PAYLOAD_KEY")
    tail -c +69 "$2" >"$bench/archive.enc"
    nonce=$(od -An -tx1 -j16 -N12 "$2" | tr -d ' \n')
    key=$(tr -d ' \n\r\t' <"$PAYLOAD_KEY")
    ssl_s=$(best sh -c "openssl enc -chacha20 -K $key -iv 01000000$nonce -in '$bench/archive.enc' -out /dev/null &&
        openssl dgst -sha256 '$bench/archive.enc'")
    rm -f "$bench/archive.enc"
    ratio=$(awk -v a="$open_s" -v b="$ssl_s" 'BEGIN { printf "%.2f", a / b }')
    awk -v a="$open_s" -v b="$ssl_s" -v n="$payload_bytes" -v l="$1" 'BEGIN {
        printf "%s payload, %d bytes: open (copy + ChaCha20 + SHA-256) %.3f s, %.0f MB/s; openssl enc + dgst %.3f s, %.0f MB/s\n",
            l, n, a, n / a / 1e6, b, n / b / 1e6 }'
    echo "goal 3: $1 payload open / openssl time $ratio (goal <= 1.0): $(verdict "$ratio" 1.0 le)"
}
echo "== goal 3: opening the payloads"
open_goal "large demo" "$bench/large_payload.bin"
open_goal "realistic" "$bench/realistic_payload.bin"

# --- goals 1 and 6: native silent installs, and goal 3's first window --------
# One Release build of velm-setup, relinked per payload (only the embedded
# payload changes between them).
target=$bench/target
measure() { # command... -> seconds and peak KiB
    rm -rf "$target"; mkdir -p "$target/c"; sync
    /usr/bin/time -f '%e %M' -o "$bench/time.txt" "$@" >/dev/null 2>"$bench/err.txt" ||
        { cat "$bench/err.txt" >&2; echo "bench: '$*' failed" >&2; exit 1; }
    cat "$bench/time.txt"
}
best_measure() { # command... -> the faster of two runs (seconds and peak KiB)
    first=$(measure "$@"); second=$(measure "$@")
    echo "$first $second" | awk '{ if ($1 <= $3) print $1, $2; else print $3, $4 }'
}
setup_for() { # payload name -> $bench/<name>: velm-setup embedding that payload
    configure_native build/bench-setup Release -DVELM_PAYLOAD="$1" -DVELM_TESTS=OFF
    cmake --build build/bench-setup -j "$JOBS" --target velm-setup >/dev/null
    cp build/bench-setup/velm-setup "$bench/$2"
}
floor_input() { # tree -> $bench/floor_list.txt and floor_blob.bin, the floor program's input:
    # "<size> <path>" a file in name order, and their bytes one after another
    (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$bench/files.txt"
    (cd "$1" && while IFS= read -r f; do printf '%s %s\n' "$(stat -c %s "$f")" "$f"; done) \
        <"$bench/files.txt" >"$bench/floor_list.txt"
    (cd "$1" && tr '\n' '\0' <"$bench/files.txt" | xargs -0 cat) >"$bench/floor_blob.bin"
}
native_install() { # label tree payload program
    tree_bytes=$(du -sb "$2" | awk '{print $1}')
    tree_files=$(find "$2" -type f | wc -l)
    payload_bytes=$(stat -c %s "$3")
    echo "-- $1: $tree_files files, $tree_bytes bytes, payload $payload_bytes bytes"
    (cd "$2" && tar czf "$bench/tree.tgz" .)
    install=$(HOME=$target/home XDG_DATA_HOME=$target/home/.local/share XDG_CONFIG_HOME=$target/home/.config \
        VELM_DRIVE_C=$target/c best_measure "$4" --install 'C:\Games\Velm' --silent)
    # The floor: only writing the same files from memory (the read untimed).
    floor_input "$2"
    floor=999999
    for _ in 1 2; do
        rm -rf "$target"; mkdir -p "$target/c"; sync
        f=$(VELM_DRIVE_C=$target/c build/native/bench/bench_write_floor "$bench/floor_list.txt" "$bench/floor_blob.bin" \
            'C:\Velm')
        floor=$(echo "$f $floor" | awk '{print ($1 < $2 ? $1 : $2)}')
    done
    rm -f "$bench/floor_blob.bin"
    copy=$(best_measure cp -r "$2" "$target/c/Velm")
    untar=$(best_measure sh -c "mkdir -p '$target/c/Velm' && tar xzf '$bench/tree.tgz' -C '$target/c/Velm'")
    rm -rf "$target" "$bench/tree.tgz"
    echo "$install $copy $untar" | awk -v n="$tree_bytes" -v p="$payload_bytes" -v l="$1" -v f="$floor" '
        function verdict(r, g) { return r <= g ? "met" : "short" }
        {
        printf "velm-setup --silent:  %6.2f s  %7.1f MB/s  peak %7.1f MiB\n", $1, n / $1 / 1e6, $2 / 1024
        printf "cp -r:                %6.2f s  %7.1f MB/s  peak %7.1f MiB\n", $3, n / $3 / 1e6, $4 / 1024
        printf "tar xzf:              %6.2f s  %7.1f MB/s  peak %7.1f MiB\n", $5, n / $5 / 1e6, $6 / 1024
        printf "floor (writing only): %6.2f s  %7.1f MB/s  (the same files from memory, one thread)\n", f, n / f / 1e6
        printf "goal 1: %s install / cp -r time %.2f (goal <= 1.5): %s; install / tar xzf %.2f (goal <= 0.4): %s\n",
            l, $1 / $3, verdict($1 / $3, 1.5), $1 / $5, verdict($1 / $5, 0.4)
        limit = p / 1048576 + 96
        printf "goal 6: %s peak %.1f MiB against payload + 96 MiB = %.1f MiB: %s\n", l, $2 / 1024, limit,
            verdict($2 / 1024, limit) }'
}
setup_for "$bench/large_payload.bin" velm-setup-large
setup_for "$bench/realistic_payload.bin" velm-setup-realistic
cmake --build build/native -j "$JOBS" --target velm-setup velm_assets >/dev/null
echo "== goals 1 and 6: native silent installs against cp -r and tar xzf (page cache, best of 2)"
native_install "large demo" "$bench/demo_large" "$bench/large_payload.bin" "$bench/velm-setup-large"
native_install "realistic" "$bench/realistic" "$bench/realistic_payload.bin" "$bench/velm-setup-realistic"

start_xvfb
first_window() { # program -> seconds from its start to its window on screen, best of 3
    cp build/native/velm_assets.vpak "$(dirname "$1")/" 2>/dev/null || true
    b=999
    for _ in 1 2 3; do
        s=$(date +%s.%N)
        HOME=$target/home XDG_DATA_HOME=$target/home/.local/share VELM_DRIVE_C=$target/c "$1" >/dev/null 2>&1 &
        pid=$!
        until xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.01
        done
        e=$(date +%s.%N)
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true # killed: its status is not 0
        b=$(echo "$s $e $b" | awk '{t = $2 - $1; print (t < $3 ? t : $3)}')
    done
    echo "$b"
}
mkdir -p "$target/c"
demo_window=$(first_window build/native/velm-setup)
large_window=$(first_window "$bench/velm-setup-large")
rm -rf "$target"
awk -v d="$demo_window" -v l="$large_window" 'BEGIN {
    printf "start to the wizard on screen: demo payload %.2f s, large payload %.2f s\n", d, l
    printf "goal 3: large - demo %.2f s (goal <= 0.5 s): %s\n", l - d, (l - d <= 0.5 ? "met" : "short") }'

# --- goal 8: the wizard as fast as silent ---------------------------------------
# The install part of each run, from its --log: "Installing into" to "Install
# succeeded" (the walkthrough's own waits before and after are not the
# install's). The same choices: no shortcuts, no uninstaller.
run_seconds() { # log -> seconds between the run's first and last line
    tr -d '\r' <"$1" | awk '/  Installing into / { s = $2 } /  Install succeeded$/ { e = $2 }
        function secs(t, p) { split(t, p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] }
        END { if (s == "" || e == "") exit 1; printf "%.3f\n", secs(e) - secs(s) }'
}
wizard_goal() { # -> "<wizard seconds> <silent seconds>", the best of two runs each
    w=999999 q=999999
    for _ in 1 2; do
        for mode in wizard silent; do
            rm -rf "$target"; mkdir -p "$target/c/shots"; sync
            if [ "$mode" = wizard ]; then
                set -- --autotest 'C:\shots\w' --dir 'C:\Games\Velm'
            else
                set -- --install 'C:\Games\Velm' --silent --no-shortcuts --no-uninst
            fi
            HOME=$target/home XDG_DATA_HOME=$target/home/.local/share XDG_CONFIG_HOME=$target/home/.config \
                VELM_DRIVE_C=$target/c "$bench/velm-setup-realistic" "$@" --log 'C:\run.log' >/dev/null 2>&1 ||
                { echo "bench: the $mode install of the realistic tree failed" >&2; exit 1; }
            t=$(run_seconds "$target/c/run.log") || { echo "bench: no run in the $mode log" >&2; exit 1; }
            if [ "$mode" = wizard ]; then w=$(echo "$t $w" | awk '{print ($1 < $2 ? $1 : $2)}')
            else q=$(echo "$t $q" | awk '{print ($1 < $2 ? $1 : $2)}'); fi
        done
    done
    echo "$w $q"
}
echo "== goal 8: the realistic tree installed by the wizard against the silent install (best of 2)"
wizard_goal | awk '{
    printf "wizard install (--autotest): %.2f s; silent install: %.2f s (each from its --log)\n", $1, $2
    printf "goal 8: wizard / silent time %.2f (goal <= 1.2): %s\n", $1 / $2, ($1 / $2 <= 1.2 ? "met" : "short") }'
rm -rf "$target"
kill "$XVFB_PID" 2>/dev/null

# --- goal 2: under Wine, against an NSIS installer and the floor ---------------
echo "== goal 2: the realistic tree installed under Wine (one warm prefix, best of 2, each into an empty folder)"
configure_windows build/bench-windows "$bench/realistic_payload.bin" \
    -DVELM_ASSETS_VPAK="$ROOT/build/native/velm_assets.vpak" -DVELM_TESTS=OFF -DVELM_BENCH=ON
cmake --build build/bench-windows -j "$JOBS" --target VelmSetup bench_write_floor >/dev/null
export WINEPREFIX=$bench/wine-prefix
(
    export HOME=$bench/wine-home
    mkdir -p "$HOME"
    [ -f "$WINEPREFIX/system.reg" ] || "$ROOT/scripts/wine-prefix.sh" "$WINEPREFIX" >/dev/null
    drive=$WINEPREFIX/drive_c
    floor_input "$bench/realistic"
    # One server for all the runs: waiting for a server to go away would add
    # its linger time (seconds) to every run.
    /usr/lib/wine/wineserver -p
    wine_time() { # command... -> the faster wall time of two runs, each into an empty folder
        b=999999
        for _ in 1 2; do
            rm -rf "$drive/bench"; mkdir -p "$drive/bench"; sync
            s=$(date +%s.%N)
            "$@" >/dev/null 2>"$bench/err.txt" || { cat "$bench/err.txt" >&2; echo "bench: '$*' failed" >&2; exit 1; }
            e=$(date +%s.%N)
            b=$(echo "$s $e $b" | awk '{t = $2 - $1; print (t < $3 ? t : $3)}')
        done
        echo "$b"
    }
    "$ROOT/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true # the prefix warm
    velm_s=$(wine_time "$ROOT/scripts/wine-run.sh" build/bench-windows/VelmSetup.exe --install 'C:\bench\Velm' \
        --silent)
    # The NSIS script makes no shortcuts; this run shows what ours cost
    # (Wine starts its menu builder for each link it saves).
    bare_s=$(wine_time "$ROOT/scripts/wine-run.sh" build/bench-windows/VelmSetup.exe --install 'C:\bench\Velm' \
        --silent --no-shortcuts)
    nsis_s=$(wine_time "$ROOT/scripts/wine-run.sh" "$bench/realistic_nsis.exe" /S '/D=C:\bench\Velm')
    floor_s=999999
    for _ in 1 2; do
        rm -rf "$drive/bench"; mkdir -p "$drive/bench"; sync
        f=$("$ROOT/scripts/wine-run.sh" build/bench-windows/bench_write_floor.exe "Z:$bench/floor_list.txt" \
            "Z:$bench/floor_blob.bin" 'C:\bench\Velm' | tr -d '\r')
        floor_s=$(echo "$f $floor_s" | awk '{print ($1 < $2 ? $1 : $2)}')
    done
    rm -rf "$drive/bench" "$bench/floor_blob.bin"
    awk -v v="$velm_s" -v n="$nsis_s" -v f="$floor_s" -v b="$bare_s" 'BEGIN {
        printf "VelmSetup.exe --silent %.2f s (with --no-shortcuts %.2f s); NSIS 3.08 installer /S %.2f s; floor (writing only) %.2f s\n", v, b, n, f
        printf "goal 2: VelmSetup / NSIS time %.2f (goal <= 0.6): %s; VelmSetup / floor %.2f (goal <= 1.25): %s\n",
            v / n, (v / n <= 0.6 ? "met" : "short"), v / f, (v / f <= 1.25 ? "met" : "short") }'
)
/usr/lib/wine/wineserver -k 2>/dev/null || true
rm -f "$bench/realistic_nsis.exe"

echo "== goal 7: fuzz targets' executions per second"
configure_native build/fuzz Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVELM_SANITIZE=ON -DVELM_FUZZ=ON -DVELM_TESTS=OFF
cmake --build build/fuzz -j "$JOBS" --target archive_fuzz package_fuzz asset_fuzz install_info_fuzz \
    command_line_fuzz
"$ROOT/fuzz/run_fuzzers.sh" build/fuzz "${VELM_FUZZ_SECONDS:-10}" | sed 's/^fuzz /goal 7: fuzz /'

wizard_part

# With the user's HOME again (the dependency cache lies under it), and the
# large part's own Wine prefix.
env -u WINEPREFIX HOME="$userHome" "$ROOT/bench/large_game.sh"
env -u WINEPREFIX HOME="$userHome" "$ROOT/bench/update_game.sh"
env -u WINEPREFIX HOME="$userHome" "$ROOT/bench/patch_game.sh"
