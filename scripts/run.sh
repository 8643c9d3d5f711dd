#!/bin/sh
# make run: builds both programs and runs each once, showing what they print.
. "$(dirname "$0")/common.sh"
configure_native build/native Release
cmake --build build/native -j "$JOBS"
configure_windows build/windows
cmake --build build/windows -j "$JOBS"

folder='C:\Games\Velm'
echo "== velm-setup --install $folder --silent"
set +e
build/native/velm-setup --install "$folder" --silent
echo "(exit code $?)"
echo "== VelmSetup.exe --install $folder --silent (under Wine)"
scripts/wine-run.sh build/windows/VelmSetup.exe --install "$folder" --silent
echo "(exit code $?)"
