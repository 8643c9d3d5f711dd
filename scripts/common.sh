# Shared by the make targets: the dependency cache and the build folders.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)} # a JOBS given keeps a shared machine's share
DEPS=$("$ROOT/scripts/deps.sh" | tail -n 1)
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake

# The two keys of this checkout's builds: random, made once, shared by the
# native and the Windows build so both read the payload one packer made.
# A studio passes its own with PAYLOAD_KEY / PACKAGE_KEY (make setup).
KEYS=$ROOT/build/keys
make_key() {
    [ -s "$1" ] && return 0
    mkdir -p "$(dirname "$1")"
    (umask 077 && od -An -tx1 -N32 /dev/urandom | tr -d ' \n' >"$1" && echo >>"$1")
}
PAYLOAD_KEY=${PAYLOAD_KEY:-$KEYS/payload.key}
PACKAGE_KEY=${PACKAGE_KEY:-$KEYS/package.key}
[ -n "${VELM_KEEP_KEYS:-}" ] || { make_key "$PAYLOAD_KEY"; make_key "$PACKAGE_KEY"; }

configure_native() { # folder build-type extra-args...
    dir=$1; type=$2; shift 2
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DVELM_DEPS="$DEPS/native" \
        -DVELM_PAYLOAD_KEY_FILE="$PAYLOAD_KEY" -DVELM_PACKAGE_KEY_FILE="$PACKAGE_KEY" "$@" >/dev/null
}

configure_windows() { # folder payload extra-args...
    dir=$1; payload=$2; shift 2
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DVELM_DEPS="$DEPS/windows" -DCMAKE_CROSSCOMPILING_EMULATOR="$ROOT/scripts/wine-run.sh" \
        -DVELM_PAYLOAD_KEY_FILE="$PAYLOAD_KEY" -DVELM_PACKAGE_KEY_FILE="$PACKAGE_KEY" \
        -DVELM_PAYLOAD="$payload" "$@" >/dev/null
}

# Starts Xvfb on a free display for Wine and the window; sets DISPLAY.
start_xvfb() {
    for n in $(seq 90 140); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        # -noreset: no reset when the last client leaves, which a client
        # connecting at that moment can fail to get through.
        Xvfb ":$n" -screen 0 1280x800x24 -noreset -nolisten tcp >/dev/null 2>&1 &
        XVFB_PID=$!
        deadline=$(($(date +%s) + 60)) # a loaded machine may take seconds
        until [ -e "/tmp/.X11-unix/X$n" ] || [ "$(date +%s)" -ge "$deadline" ]; do
            sleep 0.1
        done
        export DISPLAY=":$n"
        return 0
    done
    echo "no free X display" >&2
    return 1
}

# The benches' verdict on a figure: verdict <ratio> <goal> <le|ge> prints
# met or short.
verdict() { awk -v r="$1" -v g="$2" -v w="$3" 'BEGIN { print ((w == "le" ? r <= g : r >= g) ? "met" : "short") }'; }
