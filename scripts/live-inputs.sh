#!/usr/bin/env bash
# Live inputs: N 1920 x 1080 30 fps x264 clips (the eight sources of grid-scene.sh, repeated)
# mixed in real time (--realtime) into 1920 x 1080 YUY2 that is discarded, every input a tile of
# the smallest square grid that holds them, and again with the first OVERLAYS of them drawn full
# frame at half alpha over the grid instead. orvalen-mix fails a live run that lost frames and
# says how many; the script prints its summary for each run.
#
# Usage: scripts/live-inputs.sh [INPUTS [OVERLAYS]]   (default 32 inputs, 8 overlays)
# Environment: ORVALEN_LIVE_CORES (default every core), ORVALEN_LIVE_SECONDS (clip length,
# default 10), ORVALEN_LIVE_DIR keeps the clips there.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
INPUTS="${1:-32}"
OVERLAYS="${2:-8}"
CORES="${ORVALEN_LIVE_CORES:-$(nproc --all)}"
SECONDS_OF_STREAM="${ORVALEN_LIVE_SECONDS:-10}"
for v in "$INPUTS" "$CORES" "$SECONDS_OF_STREAM"; do
    [[ "$v" =~ ^[1-9][0-9]*$ ]] || { echo "live-inputs: $v is not a count" >&2; exit 2; }
done
[[ "$OVERLAYS" =~ ^[0-9]+$ ]] && [ "$OVERLAYS" -le "$INPUTS" ] ||
    { echo "live-inputs: $OVERLAYS overlays of $INPUTS inputs" >&2; exit 2; }

NAME=live-inputs
# shellcheck source=scripts/comparison-common.sh
source "$ROOT/scripts/comparison-common.sh"
comparison_build_mix -DCMAKE_BUILD_TYPE=Release
comparison_work_dir "${ORVALEN_LIVE_DIR:-}"

comparison_eight_clips live "$SECONDS_OF_STREAM"

run() { # overlays
    local side=1
    while ((side * side < INPUTS)); do side=$((side + 1)); done
    local args=()
    for ((i = 0; i < INPUTS; ++i)); do args+=(-i "${EIGHT_CLIPS[$((i % ${#EIGHT_CLIPS[@]}))]}"); done
    for ((i = 0; i < INPUTS; ++i)); do
        if ((i < $1)); then
            args+=(--layer "$i:alpha=0.5")
        else
            local x y
            x=$(echo "-0.5 + (($i % $side) + 0.5) / $side" | bc -l)
            y=$(echo "0.5 - (($i / $side) + 0.5) / $side" | bc -l)
            args+=(--layer "$i:scale=$(echo "1 / $side" | bc -l),$(echo "1 / $side" | bc -l):translate=$x,$y,0")
        fi
    done
    echo "live-inputs: $INPUTS inputs, $1 of them full frame at alpha 0.5, the rest in a $side x $side grid, --realtime on cores 0-$((CORES - 1)) ($(uptime))"
    local rc=0
    taskset -c "0-$((CORES - 1))" "$MIX" --realtime --threads "$CORES" -y "${args[@]}" -o - 2>"$WORK/live.err" >/dev/null ||
        rc=$?
    sed 's/^/    /' "$WORK/live.err" | tail -5
    echo "    exit code $rc"
}
run 0
[ "$OVERLAYS" -gt 0 ] && run "$OVERLAYS"
exit 0
