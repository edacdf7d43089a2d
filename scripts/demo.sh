#!/usr/bin/env bash
# The main job, runnable on a fresh machine: installs what is missing, builds orvalen-mix and runs
# it. With no arguments it mixes the built-in demo scene for five seconds into orvalen-mix.avi in
# the current folder; any arguments are passed to orvalen-mix instead (see orvalen-mix --help).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${ORVALEN_JOBS:-$(nproc)}"

"$ROOT/scripts/install-deps.sh"

# Configured as scripts/test.sh configures it, so that the two share build/ and running one after
# the other compiles nothing twice.
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DORVALEN_WERROR=ON >/dev/null
cmake --build "$ROOT/build" --parallel "$JOBS" --target orvalen-mix
if [ "$#" -eq 0 ]; then
    # The demo's own file is replaced on each run.
    "$ROOT/build/tools/orvalen-mix" -y
else
    "$ROOT/build/tools/orvalen-mix" "$@"
fi
if [ "$#" -eq 0 ]; then
    echo "demo: watch it with: ffplay orvalen-mix.avi   (or: mpv orvalen-mix.avi)"
fi
