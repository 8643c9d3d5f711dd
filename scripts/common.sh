# Shared by the make targets: the dependency cache and the build folders.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
JOBS=$(nproc 2>/dev/null || echo 2)
DEPS=$("$ROOT/scripts/deps.sh" | tail -n 1)
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake

configure_native() { # folder build-type extra-args...
    dir=$1; type=$2; shift 2
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DVELM_DEPS="$DEPS/native" "$@" >/dev/null
}

configure_windows() { # folder extra-args...
    dir=$1; shift
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DVELM_DEPS="$DEPS/windows" -DCMAKE_CROSSCOMPILING_EMULATOR="$ROOT/scripts/wine-run.sh" "$@" >/dev/null
}

# Starts Xvfb on a free display for Wine and the window; sets DISPLAY.
start_xvfb() {
    for n in $(seq 90 140); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
        XVFB_PID=$!
        for _ in $(seq 1 50); do
            [ -e "/tmp/.X11-unix/X$n" ] && break
            sleep 0.1
        done
        export DISPLAY=":$n"
        return 0
    done
    echo "no free X display" >&2
    return 1
}
