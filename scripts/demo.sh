#!/usr/bin/env bash
# The main job, runnable on a fresh machine. Until the mixing tool exists this builds and runs the
# pixel-conversion benchmark; once orvalen-mix lands it takes this script's place.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${ORVALEN_JOBS:-$(nproc)}"

"$ROOT/scripts/install-deps.sh"

cmake -S "$ROOT" -B "$ROOT/build" -G Ninja
if ! cmake --build "$ROOT/build" --target help | grep -q '^bench_conversion:'; then
    echo "demo: the conversion benchmark (bench_conversion) is not part of this tree yet; nothing to run"
    exit 0
fi
cmake --build "$ROOT/build" --parallel "$JOBS" --target bench_conversion
exe="$(find "$ROOT/build/bench" -type f -name bench_conversion -perm -u+x | head -n 1)"
"$exe" "$@"
