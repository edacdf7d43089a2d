#!/usr/bin/env bash
# Runs bench_present of build-win32/ and build-win64/ through Wine on Xvfb, in a fresh prefix that
# is removed afterwards (as scripts/wine-tests.sh does). Build them first, with the benchmarks on:
#   cmake -S . -B build-win64 -G Ninja -DORVALEN_BUILD_BENCH=ON \
#       -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake
#   cmake --build build-win64 --target bench_present
# Arguments are handed to bench_present (rounds, frames per block).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
. "$ROOT/scripts/wine-session.sh"

for bits in 32 64; do
    exe="$ROOT/build-win$bits/bench/windows/bench_present.exe"
    [[ -f $exe ]] || { echo "== $bits-bit: $exe not built"; continue; }
    echo "== $bits-bit"
    wine "$exe" "$@"
done
