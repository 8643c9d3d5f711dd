#!/bin/sh
# A step of `make test`: every include follows the layers. The code is a
# stack of libraries, each reaching only down:
#
#   platform <- engine <- vfs <- ui <- setup        (src/<layer>/)
#   the uninstaller: engine and platform            (src/uninstall/)
#   velm-pack: vfs, engine and platform             (tools/velm-pack/)
#
# A file may include its own layer's headers and those of the layers below.
# Outside src/platform/ an include in angle brackets is a standard C++
# header or a library its layer is built with (libdeflate and libzstd in the engine,
# raylib and GLFW in the toolkit and the setup program): no OS header.
# src/platform/posix/ and src/platform/win32/ never include each other.
# Each failure names the file, the line and the include.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

# layer: the quoted include folders it may name, then its angle includes
# beyond the standard ones.
allowed_folders() {
    case $1 in
    platform) echo "platform" ;;
    engine) echo "platform engine" ;;
    vfs) echo "platform engine vfs" ;;
    ui) echo "platform engine vfs ui" ;;
    setup) echo "platform engine vfs ui setup" ;;
    uninstall) echo "platform engine uninstall" ;;
    velm-pack) echo "platform engine vfs" ;;
    esac
}
allowed_libraries() {
    case $1 in
    engine) echo "libdeflate.h zstd.h cpuid.h immintrin.h" ;;
    ui) echo "raylib.h rlgl.h GLFW/glfw3.h" ;;
    setup) echo "raylib.h rlgl.h" ;;
    esac
}

layer_of() {
    case $1 in
    src/platform/*) echo platform ;;
    src/engine/*) echo engine ;;
    src/vfs/*) echo vfs ;;
    src/ui/*) echo ui ;;
    src/setup/*) echo setup ;;
    src/uninstall/*) echo uninstall ;;
    tools/velm-pack/*) echo velm-pack ;;
    esac
}

check() { # prints one line per include against the layers
    for file in $(git ls-files 'src/*.cpp' 'src/*.h' 'tools/velm-pack/*.cpp' 'tools/velm-pack/*.h'); do
        layer=$(layer_of "$file")
        [ -n "$layer" ] || { echo "$file: in no layer (add its folder to scripts/check_layers.sh)"; continue; }
        folders=$(allowed_folders "$layer")
        libraries=$(allowed_libraries "$layer")
        # "line kind name": kind q for "...", a for <...>.
        grep -nE '^[[:space:]]*#[[:space:]]*include' "$file" |
            sed -nE -e 's/^([0-9]+):.*include[[:space:]]*"([^"]+)".*/\1 q \2/p' \
                -e 's/^([0-9]+):.*include[[:space:]]*<([^>]+)>.*/\1 a \2/p' |
            while read -r number kind name; do
                where="$file:$number"
                if [ "$kind" = q ]; then
                    case $name in
                    */*) ;;
                    *) continue ;; # beside the file (velm-pack's own headers)
                    esac
                    case " $folders " in
                    *" ${name%%/*} "*) ;;
                    *) echo "$where includes \"$name\": the $layer layer includes only from $folders" ;;
                    esac
                    case $file:$name in
                    src/platform/posix/*:platform/win32/* | src/platform/win32/*:platform/posix/*)
                        echo "$where includes \"$name\": each platform side keeps to its own folder" ;;
                    esac
                else
                    [ "$layer" = platform ] && continue
                    [ "$layer" = velm-pack ] && continue # a Linux-only tool over POSIX
                    case $name in
                    */* | *.h)
                        case " $libraries " in
                        *" $name "*) ;;
                        *) echo "$where includes <$name>: outside src/platform/ only standard headers${libraries:+ and $libraries}" ;;
                        esac
                        ;;
                    esac
                fi
            done
    done
}

report=$(check)
if [ -n "$report" ]; then
    echo "$report" | sed 's/^/check_layers: /' >&2
    echo "check_layers: $(echo "$report" | wc -l) include(s) against the layers" >&2
    exit 1
fi
