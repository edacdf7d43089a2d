#!/usr/bin/env bash
# Installs the dependencies, builds everything in build/ with warnings as errors and runs the
# whole test suite. ORVALEN_JOBS sets the parallel level (default: the number of cores).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${ORVALEN_JOBS:-$(nproc)}"

"$ROOT/scripts/install-deps.sh"

# scripts/demo.sh configures build/ the same way: keep the two alike.
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DORVALEN_WERROR=ON
cmake --build "$ROOT/build" --parallel "$JOBS"
ctest --test-dir "$ROOT/build" --output-on-failure --parallel "$JOBS"
