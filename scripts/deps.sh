#!/bin/sh
# Installs and builds everything the two builds need, once per machine.
#
#   - Debian 12 binary packages (compilers, X11/GL headers, Mesa, Xvfb, the
#     mingw-w64 cross compiler, Wine, test and benchmark libraries).
#   - GLFW and raylib, built from Debian's *source* packages of later suites,
#     statically, twice: natively (X11, OpenGL 3.3) and for Windows x64
#     (Win32, OpenGL 3.3). Only deb-src entries are added for those suites,
#     so no binary package can ever come from them.
#   - libdeflate for Windows x64, built statically from Debian 12's source
#     package (natively the program links Debian 12's libdeflate-dev). It is
#     a step of its own with its own stamp, added to a cache that may already
#     hold the rest.
#   - libzstd for Windows x64 the same way, from Debian 12's source package
#     of the very version natively installed (Debian 12's libzstd-dev, which
#     may come from bookworm-security), with its own stamp too.
#
# Everything lands in $VELM_DEPS_CACHE (default ~/.cache/velm-deps/<key>);
# a second run only checks and prints the versions. Prints the cache folder
# on its last line of stdout.
set -eu

HERE=$(cd "$(dirname "$0")/.." && pwd)
# The exact source versions the project is built and tested with, from
# whichever configured suite still carries them; the cache is keyed by them.
# Moving to a new version: change it here (and RAYLIB_VERSION's test in
# tests/raylib_link_test.cpp), run make test, and commit both.
RAYLIB_PIN=6.0+ds-2
GLFW_PIN=3.4-3
KEY=raylib-$RAYLIB_PIN-glfw-$GLFW_PIN-v2
CACHE=${VELM_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velm-deps/$KEY}
SRC_LIST=/etc/apt/sources.list.d/velm-src.sources
SRC_BOOKWORM_LIST=/etc/apt/sources.list.d/velm-src-bookworm.sources
SRC_UPDATES_LIST=/etc/apt/sources.list.d/velm-src-bookworm-updates.sources
JOBS=$(nproc 2>/dev/null || echo 2)

log() { echo "[deps] $*" >&2; }

PACKAGES="build-essential cmake ninja-build pkg-config dpkg-dev xz-utils \
 libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxi-dev libxext-dev \
 libgl-dev libgl1-mesa-dev libgl1-mesa-dri xvfb xauth fonts-liberation2 \
 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 icoutils \
 googletest libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libssl-dev \
 libdeflate-dev libzstd-dev nsis \
 clang libclang-rt-14-dev clang-format time openssl xdotool x11-apps x11-utils \
 libglib2.0-bin"
# Authenticode signing of make setup's programs (SIGN_PFX).
PACKAGES="$PACKAGES osslsigncode"
# ps, pgrep and uptime, which Debian's minbase root does not have.
PACKAGES="$PACKAGES procps"
# zstd's own command, the patch benchmark's baseline (zstd --patch-from).
PACKAGES="$PACKAGES zstd"

# deps.sh --packages: the list, for the check of scripts/commands.txt.
if [ "${1:-}" = --packages ]; then
    echo $PACKAGES
    exit 0
fi

as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

missing_packages() {
    for p in $PACKAGES; do
        s=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
        [ "$s" = installed ] || printf '%s ' "$p"
    done
}

# --- 1. Debian 12 binary packages -------------------------------------------
need=$(missing_packages)
if [ -n "$need" ]; then
    log "installing Debian 12 packages: $need"
    as_root apt-get update -qq
    # Refuse to go on if any binary would come from a suite other than bookworm.
    plan=$(as_root apt-get -s install --no-install-recommends $need)
    if echo "$plan" | grep '^Inst' | grep -v -E '(bookworm|stable)' | grep -q .; then
        echo "$plan" | grep '^Inst' | grep -v -E '(bookworm|stable)' >&2
        log "refusing: the packages above would not come from Debian 12"
        exit 1
    fi
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
        --no-install-recommends $need >/dev/null
fi

# deb-src only: the archive address is taken from the machine's own Debian
# entry, never written down here. velm-src.sources holds the later suites
# (raylib, GLFW), velm-src-bookworm.sources Debian 12's own (libdeflate),
# velm-src-bookworm-updates.sources Debian 12's update suites where the
# machine takes packages from them (libzstd, whose native build may be an
# update's).
. "$HERE/scripts/debian_archive.sh"
ensure_src_entry() { # file suites...
    file=$1; shift
    if [ ! -f "$file" ]; then
        uri=$(debian_uri) || exit 1
        log "adding deb-src entries ($*) for the source packages"
        as_root sh -c "cat > $file" <<SRC
Types: deb-src
URIs: $uri
Suites: $*
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
        as_root apt-get update -qq
    fi
    refuse_binary_entry "$file"
}
refuse_binary_entry() { # file
    if grep -q -E '^Types:(.*[[:space:]])?deb([[:space:]]|$)' "$1" || grep -q '^deb ' "$1"; then
        log "refusing: $1 holds a binary entry"; exit 1
    fi
}
# The deb-src twins of the machine's own entries for bookworm-updates and
# bookworm-security, each at the address its deb entry names.
ensure_update_src_entries() {
    file=$SRC_UPDATES_LIST
    if [ ! -f "$file" ]; then
        suites=$(debian_update_suites)
        [ -n "$suites" ] || return 0 # none: every package is bookworm's own
        log "adding deb-src entries ($(echo "$suites" | awk '{printf "%s%s", sep, $2; sep = " "}')) for the source packages"
        echo "$suites" | awk '{
            if (NR > 1) print ""
            print "Types: deb-src"; print "URIs: " $1; print "Suites: " $2
            print "Components: main"; print "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
        }' | as_root sh -c "cat > $file"
        as_root apt-get update -qq
    fi
    refuse_binary_entry "$file"
}

# --- 2. libdeflate and libzstd for Windows, from Debian 12's source packages -
# Each its own step and stamp: a cache built before them keeps its raylib and
# GLFW and only gains what it lacks.

# Fetches and unpacks a Debian 12 source package into the empty folder $3:
# $1 the package, $2 what apt-get source is asked for (package/bookworm, or
# package=version). Sets version and src (the unpacked tree).
fetch_bookworm_source() { # package request folder
    ensure_src_entry "$SRC_BOOKWORM_LIST" bookworm
    ensure_update_src_entries
    log "fetching $1's source package"
    (cd "$3" && apt-get source -q --download-only "$2" >"$3/fetch.log" 2>&1) ||
        { cat "$3/fetch.log" >&2; exit 1; }
    (cd "$3" && dpkg-source --no-check -q -x "$1"_*.dsc >/dev/null)
    version=$(awk '/^Version:/ {print $2}' "$3/$1"_*.dsc)
    src=$(ls -d "$3/$1"-*/ | head -1)
}

build_libdeflate_windows() {
    lwork=$CACHE.libdeflate.work
    rm -rf "$lwork"
    mkdir -p "$lwork"
    fetch_bookworm_source libdeflate libdeflate/bookworm "$lwork"
    log "building libdeflate $version (windows)"
    # Its Makefile names the static library libdeflatestatic.lib for mingw.
    make -C "$src" -j "$JOBS" CC=x86_64-w64-mingw32-gcc AR=x86_64-w64-mingw32-ar \
        CFLAGS="-O2" libdeflatestatic.lib >/dev/null
    mkdir -p "$CACHE/windows/lib" "$CACHE/windows/include"
    cp "$src/libdeflatestatic.lib" "$CACHE/windows/lib/libdeflate.a"
    cp "$src/libdeflate.h" "$CACHE/windows/include/libdeflate.h"
    echo "libdeflate $version (Debian 12 source package, static, Windows; natively Debian 12's libdeflate-dev)" \
        >"$CACHE/libdeflate.version"
    touch "$CACHE/libdeflate.stamp"
    rm -rf "$lwork"
}

# The very version of the native libzstd-dev, which may be a security
# update's rather than bookworm's first: both programs then decode with the
# same fixes. Its stamp holds that version, and a new one builds anew.
# Only lib/ of the source, through its own Makefile: the static library,
# single-threaded (its default for libzstd.a), without the decoders of the
# pre-1.0 formats, which nothing of ours ever wrote. The same flags give the
# same bytes in any folder.
libzstd_native_version() { dpkg-query -W -f='${Version}' libzstd-dev; }
build_libzstd_windows() {
    zwork=$CACHE.libzstd.work
    rm -rf "$zwork"
    mkdir -p "$zwork"
    fetch_bookworm_source libzstd "libzstd=$(libzstd_native_version)" "$zwork"
    log "building libzstd $version (windows)"
    make -C "$src/lib" -j "$JOBS" CC=x86_64-w64-mingw32-gcc AR=x86_64-w64-mingw32-ar \
        ZSTD_LEGACY_SUPPORT=0 libzstd.a >"$zwork/build.log" 2>&1 ||
        { cat "$zwork/build.log" >&2; exit 1; }
    mkdir -p "$CACHE/windows/lib" "$CACHE/windows/include"
    cp "$src/lib/libzstd.a" "$CACHE/windows/lib/libzstd.a"
    for h in zstd.h zstd_errors.h; do
        cp "$src/lib/$h" "$CACHE/windows/include/$h"
    done
    echo "libzstd $version (Debian 12 source package, static, Windows; natively Debian 12's libzstd-dev, the same version)" \
        >"$CACHE/libzstd.version"
    echo "$version" >"$CACHE/libzstd.stamp"
    rm -rf "$zwork"
}

# The steps a cache may still lack, then the versions, and the cache folder
# on stdout's last line.
finish() {
    [ -f "$CACHE/libdeflate.stamp" ] || build_libdeflate_windows
    [ "$(cat "$CACHE/libzstd.stamp" 2>/dev/null)" = "$(libzstd_native_version)" ] || build_libzstd_windows
    cat "$CACHE/versions" "$CACHE/libdeflate.version" "$CACHE/libzstd.version" >&2
    echo "$CACHE"
}

# --- 3. GLFW 3.4 and raylib from Debian source packages ---------------------
if [ -f "$CACHE/stamp" ]; then
    finish
    exit 0
fi

ensure_src_entry "$SRC_LIST" trixie forky sid

WORK=$CACHE.work
rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK"
log "fetching source packages"
# (apt warns that root downloads unsandboxed into this folder; that is expected)
fetch() { # package version
    apt-get source -q --download-only "$1=$2" >"$WORK/fetch.log" 2>&1 && return 0
    cat "$WORK/fetch.log" >&2
    log "the source package $1 $2 is in none of the configured suites (trixie forky sid):" \
        "the archive has moved on; pin a version it carries in scripts/deps.sh"
    exit 1
}
fetch raylib "$RAYLIB_PIN"
fetch glfw3 "$GLFW_PIN"
for dsc in raylib_*.dsc glfw3_*.dsc; do
    dpkg-source --no-check -q -x "$dsc" >/dev/null
done
RAYLIB_DSC=$(ls raylib_*.dsc)
GLFW_DSC=$(ls glfw3_*.dsc)
RAYLIB_VERSION=$(awk '/^Version:/ {print $2}' "$RAYLIB_DSC")
GLFW_VERSION=$(awk '/^Version:/ {print $2}' "$GLFW_DSC")
RAYLIB_SRC=$WORK/$(ls -d raylib-*/ | head -1)
GLFW_SRC=$WORK/$(ls -d glfw3-*/ | head -1)

# A customised raylib build turns every "#define SUPPORT_X <value>" line of
# its config.h into an option that is ON, even where the value is 0. The
# features the header leaves off (custom frame control, which would stop
# EndDrawing from presenting frames and polling input; the busy-wait loop;
# rarely used file formats) are therefore passed as OFF by name.
RAYLIB_DISABLED=$(sed -nE 's/^[[:space:]]*#define[[:space:]]+(SUPPORT_[A-Z0-9_]+)[[:space:]]+0([^0-9].*)?$/-D\1=OFF/p' \
    "$RAYLIB_SRC/src/config.h" | tr '\n' ' ')
case $RAYLIB_DISABLED in
*-DSUPPORT_CUSTOM_FRAME_CONTROL=OFF*) ;;
*)
    log "raylib's config.h no longer reads as expected: SUPPORT_CUSTOM_FRAME_CONTROL not found"
    exit 1
    ;;
esac

build_pair() { # name prefix extra-cmake-args...
    name=$1; prefix=$2; shift 2
    log "building GLFW $GLFW_VERSION ($name)"
    cmake -S "$GLFW_SRC" -B "$WORK/glfw-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
        -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF \
        -DGLFW_BUILD_WAYLAND=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON "$@" >/dev/null
    cmake --build "$WORK/glfw-$name" -j "$JOBS" >/dev/null
    cmake --install "$WORK/glfw-$name" >/dev/null
    log "building raylib $RAYLIB_VERSION ($name)"
    cmake -S "$RAYLIB_SRC" -B "$WORK/raylib-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -Dglfw3_DIR="$prefix/lib/cmake/glfw3" \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_EXAMPLES=OFF -DPLATFORM=Desktop \
        -DOPENGL_VERSION=3.3 -DUSE_EXTERNAL_GLFW=ON -DGLFW_BUILD_WAYLAND=OFF \
        -DCUSTOMIZE_BUILD=ON -DUSE_AUDIO=OFF -DSUPPORT_MODULE_RAUDIO=OFF \
        -DSUPPORT_MODULE_RMODELS=OFF -DWITH_PIC=ON $RAYLIB_DISABLED "$@" >/dev/null
    cmake --build "$WORK/raylib-$name" -j "$JOBS" >/dev/null
    cmake --install "$WORK/raylib-$name" >/dev/null
}

rm -rf "$CACHE"
build_pair native "$CACHE/native"
build_pair windows "$CACHE/windows" \
    -DCMAKE_TOOLCHAIN_FILE="$HERE/cmake/mingw-w64-x86_64.cmake"

# GoogleTest for the Windows build, from the source Debian's googletest ships.
log "building GoogleTest (windows)"
cmake -S /usr/src/googletest -B "$WORK/gtest-windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$HERE/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$CACHE/windows" -Dgtest_disable_pthreads=OFF \
    -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON >/dev/null
cmake --build "$WORK/gtest-windows" -j "$JOBS" >/dev/null
cmake --install "$WORK/gtest-windows" >/dev/null

{
    echo "raylib $RAYLIB_VERSION (Debian source package, static, no audio, no models, OpenGL 3.3)"
    echo "GLFW $GLFW_VERSION (Debian source package, static, X11 / Win32)"
    echo "GoogleTest $(dpkg-query -W -f='${Version}' googletest) (Windows build from Debian's source)"
} > "$CACHE/versions"
touch "$CACHE/stamp"
cd "$HERE"
rm -rf "$WORK"
finish
