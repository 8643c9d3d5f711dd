#!/bin/sh
# make bench: the primitives against OpenSSL and zlib, measured in one run.
. "$(dirname "$0")/common.sh"
configure_native build/native Release -DVELM_BENCH=ON
cmake --build build/native -j "$JOBS" --target bench_primitives
build/native/bench/bench_primitives "$@"
