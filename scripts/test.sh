#!/bin/sh
# make test: the commands check, the format check, the native tests under
# ASan+UBSan, the lock and thread tests under TSan, and the Windows build's
# tests under Wine.
. "$(dirname "$0")/common.sh"
start=$(date +%s)
step() { echo "== $* ($(($(date +%s) - start)) s)"; }

step "every command the tree runs comes from a package deps.sh installs"
"$ROOT/scripts/check_commands.sh"

step "every include follows the layers"
"$ROOT/scripts/check_layers.sh"

step "format check"
files=$(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror $files

step "native tests (ASan + UBSan)"
configure_native build/native-test Debug -DVELM_SANITIZE=ON -DVELM_FAULT_INJECTION=ON
cmake --build build/native-test -j "$JOBS"
(cd build/native-test && ctest --output-on-failure -j "$JOBS")

step "thread, lock and worker tests (TSan)"
configure_native build/native-tsan Debug -DVELM_TSAN=ON
cmake --build build/native-tsan -j "$JOBS" --target platform_test install_test wizard_logic_test entry_reader_test velm_pack_test payload_test
(cd build/native-tsan && ctest --output-on-failure -R '^(platform_test|install_test|wizard_logic_test|entry_reader_test|velm_pack_test|payload_test)$')

step "fuzzing the payload reader, patches, packages, asset files, the install-info file and the command line (libFuzzer, briefly)"
configure_native build/fuzz Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVELM_SANITIZE=ON -DVELM_FUZZ=ON -DVELM_TESTS=OFF
cmake --build build/fuzz -j "$JOBS" --target archive_fuzz patch_fuzz package_fuzz asset_fuzz install_info_fuzz \
    command_line_fuzz
"$ROOT/fuzz/run_fuzzers.sh" build/fuzz "${VELM_FUZZ_SECONDS:-20}"

step "native Release build of the programs and tools (as make setup and make bench build them)"
# -O3 warns where the Debug trees do not, and warnings are errors.
configure_native build/native Release
cmake --build build/native -j "$JOBS"

step "Windows build"
# The PE time stamp of this checkout's last commit: the same tree links the
# same bytes (setup_smoke checks the stamp).
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && epoch=$(git log -1 --format=%ct 2>/dev/null) && [ -n "$epoch" ]; then
    export SOURCE_DATE_EPOCH="$epoch"
fi
configure_windows build/windows "$ROOT/build/native-test/payload/velm_payload_windows.bin" \
    -DVELM_ASSETS_VPAK="$ROOT/build/native-test/velm_assets.vpak" -DVELM_NATIVE_TOOLS="$ROOT/build/native-test" \
    -DVELM_FAULT_INJECTION=ON
cmake --build build/windows -j "$JOBS"

step "Windows tests under Wine"
scratch=$(mktemp -d /tmp/velm-wine-test.XXXXXX)
cleanup() {
    WINEPREFIX=$scratch/prefix /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
    [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
export HOME=$scratch/home
mkdir -p "$HOME"
start_xvfb
export WINEPREFIX=$scratch/prefix
"$ROOT/scripts/wine-prefix.sh" "$WINEPREFIX" >/dev/null
# A Wine start can fail now and then before the program runs (seen once, in
# 0.02 s with no output). So a test that failed is run once more, and named:
# one that fails twice fails the run, one that passed on its second try is
# counted at the end, so an intermittent fault is never hidden.
retried=""
if ! (cd build/windows && ctest --output-on-failure); then
    retried=$(sed 's/^[0-9]*://' build/windows/Testing/Temporary/LastTestsFailed.log | tr '\n' ' ')
    step "running again the Windows tests that failed once: $retried"
    (cd build/windows && ctest --output-on-failure --rerun-failed)
fi

step "patches end to end: two releases and a patch built by make setup, natively and under Wine"
sh "$ROOT/tests/patch_release_test.sh" native
sh "$ROOT/tests/patch_release_test.sh" windows

if [ -n "$retried" ]; then
    step "all tests passed; $(echo $retried | wc -w) needed a second try under Wine: $retried"
else
    step "all tests passed; none needed a second try"
fi
