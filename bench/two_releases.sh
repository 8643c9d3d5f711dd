# two_releases.sh - the second release of a studio game, shared by the update
# part (bench/update_game.sh) and the patch part (bench/patch_game.sh) of make
# bench, and the check that an install holds a game exactly. Sourced, not run.

bytes_of() { # 6G, 1536M, 512K or bytes -> bytes
    case $1 in
    *G) echo $((${1%G} * 1073741824)) ;;
    *M) echo $((${1%M} * 1048576)) ;;
    *K) echo $((${1%K} * 1024)) ;;
    *) echo "$1" ;;
    esac
}

# Release 2 of the game in game1, written as game2: about 1 % of the game's
# bytes in files that changed. Files by size, the programs and the read-me
# aside (they stay as they are), go to $work/sizes.txt ("<size> <name>", no
# blank in any name of the studio game); the changed files, the largest below
# 0.15 % of the game each, to $work/picked.txt: the first three have 64 KiB
# of new bytes in the middle (all of it, in a smaller file), the fourth is
# renamed (<name>.moved). The smallest file is dropped, and two added files
# (content/patch/added_1.dat and added_2.dat, random bytes) bring the bytes
# in changed files to 1 % of the game. Sets $total (the game's bytes) and
# $changed (the bytes in changed files).
make_second_release() { # game1 game2
    cp -a "$1" "$2"
    total=$(du -sb --apparent-size "$1" | awk '{ print $1 }')
    (cd "$1" && find . -type f -printf '%s %P\n') | grep -v -E ' (velm|VelmLauncher|velm_server)\.exe$' |
        grep -v -E ' (README\.md|VERSION\.txt)$' | sort -n >"$work/sizes.txt"
    limit=$((total * 15 / 10000))
    awk -v l="$limit" '$1 <= l' "$work/sizes.txt" | tail -n 4 >"$work/picked.txt"
    [ "$(wc -l <"$work/picked.txt")" = 4 ] || { echo "bench: no files to change in the $size game" >&2; exit 1; }
    dropped=$(head -n 1 "$work/sizes.txt" | cut -d' ' -f2)
    renamed=$(sed -n 4p "$work/picked.txt" | cut -d' ' -f2)
    for name in $(sed -n 1,3p "$work/picked.txt" | cut -d' ' -f2); do
        at=$(($(stat -c %s "$2/$name") / 2))
        head -c 65536 /dev/urandom | dd of="$2/$name" bs=65536 seek="$at" oflag=seek_bytes conv=notrunc status=none
    done
    mv "$2/$renamed" "$2/$renamed.moved"
    rm "$2/$dropped"
    picked=$(awk '{ s += $1 } END { printf "%.0f", s }' "$work/picked.txt")
    added=$(((total / 100 - picked) / 2))
    mkdir -p "$2/content/patch"
    for i in 1 2; do head -c "$added" /dev/urandom >"$2/content/patch/added_$i.dat"; done
    changed=$((picked + 2 * added))
    echo "game: $(find "$1" -type f | wc -l) files, $total bytes; release 2: $changed bytes in files changed" \
        "(three changed in place, one renamed, two added: $(awk -v c="$changed" -v t="$total" 'BEGIN { printf "%.2f", c * 100 / t }') %), one dropped"
}

# Whether an install holds the game's files, byte for byte, and only ours
# besides (the version file, the install list and the uninstaller); the
# differences in the third file.
install_is_exact() { # game install differences
    diff -rq "$1" "$2" 2>&1 | grep -v -x -e "Only in $2: velm_version.txt" \
        -e "Only in $2: VelmInstallInfo.txt" -e "Only in $2: VelmUninstall.exe" >"$3"
    [ ! -s "$3" ]
}
