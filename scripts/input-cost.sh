#!/usr/bin/env bash
# What each 1920 x 1080 input costs orvalen-mix as the inputs grow in number: N x264 clips (the
# eight sources of grid-scene.sh, repeated) mixed offline, as fast as they go, every input a tile
# of the smallest square grid that holds them, into 1920 x 1080 YUY2 that is discarded, for N of
# 1, 4, 8, 16 and 64 (or the counts given). Decoding is part of the work. For each N the figure is
# the wall-clock time of an output frame (the fastest of ORVALEN_COMPARISON_ROUNDS runs, default
# 3, interleaved across the counts so that the machine's neighbours weigh on each alike), and
# between neighbouring counts the cost of one more input; the last line compares the step from 16
# to 64 with the step from 4 to 16 (1.00: linear; the goal is at most 1.10), and with the step from
# 8 to 16. The inputs take the eight sources in turn, so the first four are the light ones: the
# step from 4 to 16 adds more of the heavy clips than the average, while the steps from 8 to 16
# and from 16 to 64 add whole sets of the eight and weigh alike.
#
# Usage: scripts/input-cost.sh [INPUT_COUNT]...   (default 1 4 8 16 64)
# Environment: ORVALEN_INPUT_COST_CORES (default every core), ORVALEN_INPUT_COST_SECONDS (clip
# length, default 3), ORVALEN_INPUT_COST_DIR keeps the clips there.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
COUNTS=("$@")
[ "${#COUNTS[@]}" -gt 0 ] || COUNTS=(1 4 8 16 64)
CORES="${ORVALEN_INPUT_COST_CORES:-$(nproc --all)}"
SECONDS_OF_STREAM="${ORVALEN_INPUT_COST_SECONDS:-3}"
for v in "${COUNTS[@]}" "$CORES" "$SECONDS_OF_STREAM"; do
    [[ "$v" =~ ^[1-9][0-9]*$ ]] || { echo "input-cost: $v is not a count" >&2; exit 2; }
done
FRAMES=$((SECONDS_OF_STREAM * 30))

NAME=input-cost
# shellcheck source=scripts/comparison-common.sh
source "$ROOT/scripts/comparison-common.sh"
comparison_build_mix -DCMAKE_BUILD_TYPE=Release
comparison_work_dir "${ORVALEN_INPUT_COST_DIR:-}"

comparison_eight_clips cost "$SECONDS_OF_STREAM"

run_mix() { # inputs
    local n=$1 side=1
    while ((side * side < n)); do side=$((side + 1)); done
    local args=() scale
    scale=$(echo "1 / $side" | bc -l)
    for ((i = 0; i < n; ++i)); do
        local x y
        x=$(echo "-0.5 + (($i % $side) + 0.5) / $side" | bc -l)
        y=$(echo "0.5 - (($i / $side) + 0.5) / $side" | bc -l)
        args+=(-i "${EIGHT_CLIPS[$((i % ${#EIGHT_CLIPS[@]}))]}")
        args+=(--layer "$i:scale=$scale,$scale:translate=$x,$y,0")
    done
    taskset -c "0-$((CORES - 1))" "$MIX" --threads "$CORES" -q -y "${args[@]}" -o - >/dev/null
}

echo "input-cost: 1..${COUNTS[-1]} x 1920x1080 30 fps x264 inputs in a square grid, $SECONDS_OF_STREAM s ($FRAMES frames), offline on cores 0-$((CORES - 1)), fastest of $ROUNDS runs"
echo "  uptime: $(uptime)"
declare -A best
for ((round = 0; round < ROUNDS; ++round)); do
    for n in "${COUNTS[@]}"; do
        best[$n]=$(min_time "${best[$n]:-}" "$(timed run_mix "$n")")
    done
done
printf "%-7s %14s %18s\n" inputs "ms a frame" "ms an input more"
prev="" step_low="" step_high=""
declare -A ms_at
for n in "${COUNTS[@]}"; do
    ms=$(echo "${best[$n]} * 1000 / $FRAMES" | bc -l)
    ms_at[$n]=$ms
    step=""
    if [ -n "$prev" ]; then
        step=$(echo "($ms - $prev_ms) / ($n - $prev)" | bc -l)
        [ "$n" = 64 ] && [ "$prev" = 16 ] && step_high=$step
        step=$(printf "%.3f" "$step")
    fi
    printf "%-7s %14.2f %18s\n" "$n" "$ms" "$step"
    prev=$n prev_ms=$ms
done
if [ -n "$step_high" ]; then
    for from in 4 8; do
        [ -n "${ms_at[$from]:-}" ] && [ -n "${ms_at[16]:-}" ] || continue
        step_low=$(echo "(${ms_at[16]} - ${ms_at[$from]}) / (16 - $from)" | bc -l)
        printf "16-to-64 step / %s-to-16 step: %.2f (linear: 1.00; goal: at most 1.10)\n" "$from" \
            "$(echo "$step_high / $step_low" | bc -l)"
    done
fi
