#!/bin/sh
# make bench: figures and ratios against baselines measured in the same run.
#   1. the primitives against OpenSSL and zlib;
#   2. opening the large demo payload against openssl doing ChaCha20 and
#      SHA-256 over the same bytes;
#   3. a silent install of the large demo against cp -r and tar xzf of the
#      same tree into the same kind of folder (time, MB/s, peak memory).
. "$(dirname "$0")/common.sh"
configure_native build/native Release -DVELM_BENCH=ON
cmake --build build/native -j "$JOBS" --target bench_primitives bench_payload_open velm-pack make_demo_game

echo "== 1. primitives"
build/native/bench/bench_primitives "${1:-256}"

bench=$ROOT/build/bench
mkdir -p "$bench"
if [ ! -f "$bench/large_payload.bin" ] || [ "$PAYLOAD_KEY" -nt "$bench/large_payload.bin" ]; then
    echo "== making the large demo game and its payload"
    rm -rf "$bench/demo_large"
    build/native/make_demo_game "$bench/demo_large" --large
    build/native/velm-pack payload --from "$bench/demo_large" --out "$bench/large_payload.bin" --key "$PAYLOAD_KEY" \
        --version 0.2.17 --stage-text Pre-Alpha --stage 0 --build 27 2>/dev/null
fi
bytes=$(du -sb "$bench/demo_large" | awk '{print $1}')
payload_bytes=$(stat -c %s "$bench/large_payload.bin")

echo "== 2. opening the payload ($payload_bytes bytes)"
open_s=$(build/native/bench/bench_payload_open "$bench/large_payload.bin" "$PAYLOAD_KEY")
tail -c +69 "$bench/large_payload.bin" >"$bench/archive.enc"
nonce=$(od -An -tx1 -j16 -N12 "$bench/large_payload.bin" | tr -d ' \n')
key=$(tr -d ' \n\r\t' <"$PAYLOAD_KEY")
best() { # command... -> best of 3 wall seconds
    b=999999
    for _ in 1 2 3; do
        s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
        b=$(echo "$s $e $b" | awk '{t = $2 - $1; print (t < $3 ? t : $3)}')
    done
    echo "$b"
}
ssl_s=$(best sh -c "openssl enc -chacha20 -K $key -iv 01000000$nonce -in '$bench/archive.enc' -out /dev/null &&
    openssl dgst -sha256 '$bench/archive.enc'")
rm -f "$bench/archive.enc"
awk -v a="$open_s" -v b="$ssl_s" -v n="$payload_bytes" 'BEGIN {
    printf "payload open (copy + ChaCha20 + SHA-256): %.3f s, %.0f MB/s\n", a, n / a / 1e6
    printf "openssl enc -chacha20 + dgst -sha256:     %.3f s, %.0f MB/s\n", b, n / b / 1e6
    printf "ratio ours / openssl time: %.2f\n", a / b }'

echo "== 3. installing the large demo ($bytes bytes of files)"
configure_native build/bench-setup Release -DVELM_PAYLOAD="$bench/large_payload.bin" -DVELM_TESTS=OFF
cmake --build build/bench-setup -j "$JOBS" --target velm-setup
(cd "$bench/demo_large" && tar czf "$bench/demo_large.tgz" .)
target=$bench/target
measure() { # label command... -> seconds and peak KiB
    rm -rf "$target"; mkdir -p "$target/c"; sync
    /usr/bin/time -f '%e %M' -o "$bench/time.txt" "$@" >/dev/null 2>"$bench/err.txt" ||
        { cat "$bench/err.txt" >&2; echo "bench: '$*' failed" >&2; exit 1; }
    cat "$bench/time.txt"
}
install=$(HOME=$target/home XDG_DATA_HOME=$target/home/.local/share XDG_CONFIG_HOME=$target/home/.config \
    VELM_DRIVE_C=$target/c measure build/bench-setup/velm-setup --install 'C:\Games\Velm' --silent --no-shortcuts)
copy=$(measure cp -r "$bench/demo_large" "$target/c/Velm")
untar=$(measure sh -c "mkdir -p '$target/c/Velm' && tar xzf '$bench/demo_large.tgz' -C '$target/c/Velm'")
rm -rf "$target"
echo "$install $copy $untar" | awk -v n="$bytes" '{
    printf "velm-setup --silent:  %6.2f s  %7.1f MB/s  peak %7.1f MiB\n", $1, n / $1 / 1e6, $2 / 1024
    printf "cp -r:                %6.2f s  %7.1f MB/s  peak %7.1f MiB\n", $3, n / $3 / 1e6, $4 / 1024
    printf "tar xzf:              %6.2f s  %7.1f MB/s  peak %7.1f MiB\n", $5, n / $5 / 1e6, $6 / 1024
    printf "ratio install / cp -r time: %.2f   install / tar xzf time: %.2f\n", $1 / $3, $1 / $5 }'

echo "== 4. drawing the wizard (software renderer on a private X server)"
cmake --build build/native -j "$JOBS" --target bench_wizard velm_assets
configure_windows build/windows-release "$ROOT/build/native/payload/velm_payload_windows.bin" \
    -DVELM_ASSETS_VPAK="$ROOT/build/native/velm_assets.vpak" -DVELM_TESTS=OFF -DVELM_BENCH=ON
cmake --build build/windows-release -j "$JOBS" --target bench_wizard velm_assets
start_xvfb
echo "-- native, no MSAA (the goal: 60 fps on every page)"
build/native/bench_wizard 200 --no-msaa
echo "-- native, 4x MSAA asked for (the window's setting)"
build/native/bench_wizard 200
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
