#!/usr/bin/env bash
# What rendering a mix as parts costs and gains, on this machine: a mix of three inputs (a clip
# with audio, an FFV1 layer, a still; keyframes) rendered into .mp4
#   1. as one run, and as a 4-task Slurm array plus its stitch on a one-machine cluster, both on
#      the same CORES (the whole script runs on them, the cluster's daemons and tasks included);
#   2. as a short part starting later and later, against the same part at the start: the cost
#      of going to the part's start (the inputs' seeks and what they decode to get there), on
#      the mix without its keyframe, whose frames all cost about the same;
#   3. the last quarter against the first (the same), and the join of the four parts, each
#      against the render of a part;
#   4. a whole run with a key frame (and so a fresh encoder) every 12 frames against every 240.
# Each is measured twice. Needs root, Slurm and munge (scripts/install-deps.sh --slurm).
#   bench/range/slurm_timing.sh ORVALEN-MIX [CORES (8)] [SECONDS (120)]
set -euo pipefail

MIX="$(realpath "$1")"
CORES="${2:-8}"
SECONDS_LONG="${3:-120}"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
RENDER="$HERE/../../scripts/slurm-render.sh"
[ "$CORES" -le "$(nproc)" ] || CORES="$(nproc)"
[ "$CORES" -ge 4 ] || { echo "needs 4 cores or more"; exit 1; }
if [ -z "${ORVALEN_TIMING_PINNED:-}" ]; then
    export ORVALEN_TIMING_PINNED=1
    exec taskset -c "0-$((CORES - 1))" "$0" "$@"
fi
# shellcheck source=../../scripts/slurm-local-cluster.sh
. "$HERE/../../scripts/slurm-local-cluster.sh"

T="$(mktemp -d /tmp/orvalen-timing.XXXXXX)"
trap 'slurm_local_stop; rm -rf "$T"' EXIT
slurm_local_start "$T" "$CORES" >/dev/null || { echo "the one-machine cluster did not start"; exit 1; }

ffmpeg -v error -y -f lavfi -i "testsrc2=size=960x540:rate=25:duration=$SECONDS_LONG" \
    -f lavfi -i "sine=frequency=330:duration=$SECONDS_LONG" -c:v libx264 -preset veryfast -g 50 -bf 2 \
    -pix_fmt yuv420p -c:a aac "$T/a.mp4"
# (not the Mandelbrot zoom: its frames take longer to decode as it goes deeper)
ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=30 -t "$SECONDS_LONG" -c:v ffv1 "$T/b.mkv"
ffmpeg -v error -y -f lavfi -i testsrc=size=200x150 -frames:v 1 "$T/c.png"
steady=(-i "$T/a.mp4" -i "$T/b.mkv" -i "$T/c.png" --layer 1:scale=0.4,0.4:translate=0.3,0.3,0
    --layer 2:scale=0.3,0.3:translate=-0.3,-0.3,0)
args=("${steady[@]}" --at 10 --layer 1:rotate=0,0,1.5:alpha=0.5)

now() { date +%s.%N; }
seconds() { python3 -c "print(f'{$2 - $1:.2f}')"; }
timed() { # timed COMMAND...: prints the seconds it took
    local t0
    t0="$(now)"
    "$@" >/dev/null
    seconds "$t0" "$(now)"
}
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }

echo "# $SECONDS_LONG s of 960x540 at 25 frames a second into .mp4, on $CORES cores ($(nproc) here)"
for attempt in 1 2; do
    one="$(timed "$MIX" -y -q "${args[@]}" -o "$T/one.mp4")"
    t0="$(now)"
    ids="$(ORVALEN_MIX="$MIX" "$RENDER" submit --parts 4 --work "$T/array$attempt" -o "$T/array$attempt/joined.mp4" \
        --sbatch "--cpus-per-task=$((CORES / 4))" -- "${args[@]}")"
    stitch="$(sed -n 's/.*stitch=\([0-9]*\).*/\1/p' <<<"$ids")"
    slurm_wait_for_job "$stitch" "$T/array$attempt" >/dev/null || { echo "the array job failed"; exit 1; }
    array="$(seconds "$t0" "$(now)")"
    same="differ"
    diff -q <(ffmpeg -v error -i "$T/one.mp4" -map 0:v -f framemd5 - | grep -v '^#') \
        <(ffmpeg -v error -i "$T/array$attempt/joined.mp4" -map 0:v -f framemd5 - | grep -v '^#') >/dev/null &&
        same="the same"
    echo "run $attempt: one run ${one} s; 4-task array + stitch ${array} s (one run / array: $(ratio "$one" "$array")); frames $same"
done

# The parts below are of the mix without its keyframe, whose frames all cost about the same, so
# that a later part costs more only by going to its start.
# Parts start and end on the .mp4's key frames (every 12 frames).
total=$((SECONDS_LONG * 25))
echo "# a part of 96 frames (3.84 s) starting at frame S, against the same part at 0"
for attempt in 1 2; do
    line="run $attempt:"
    base=""
    for start in 0 240 504 744 $(((total - 96) / 12 * 12)); do
        t="$(timed "$MIX" -y -q "${steady[@]}" --range "${start}f..$((start + 96))f" -o "$T/part.mp4")"
        [ -n "$base" ] || base="$t"
        line="$line S=${start}f ${t} s (x$(ratio "$t" "$base"));"
    done
    echo "$line"
done

echo "# a part's overhead: the last quarter against a part as long at 0 (going to its start), and the join"
quarter=$((total / 4 / 12 * 12))
last=$(((total - quarter) / 12 * 12))
for attempt in 1 2; do
    first="$(timed "$MIX" -y -q "${steady[@]}" --range "0f..${quarter}f" -o "$T/p0.mp4")"
    late="$(timed "$MIX" -y -q "${steady[@]}" --range "${last}f..$((last + quarter))f" -o "$T/p3.mp4")"
    join="$(timed "$MIX" -y --join "$T/joined.mp4" "$T/array1/part-0.mp4" "$T/array1/part-1.mp4" \
        "$T/array1/part-2.mp4" "$T/array1/part-3.mp4")"
    echo "run $attempt: ${quarter} frames at 0 ${first} s, from frame $last ${late} s (going there: $(python3 -c "print(f'{($late - $first) / $late:+.1%}')") of its render); join of the 4 parts ${join} s ($(python3 -c "print(f'{$join / $late:.1%}')") of a part's render)"
done

echo "# the .mp4 encoder started afresh on every key frame: a whole run with --gop 12 (the default) against --gop 240"
for attempt in 1 2; do
    g12="$(timed "$MIX" -y -q "${steady[@]}" --gop 12 -o "$T/g12.mp4")"
    g240="$(timed "$MIX" -y -q "${steady[@]}" --gop 240 -o "$T/g240.mp4")"
    echo "run $attempt: --gop 12 ${g12} s, --gop 240 ${g240} s (x$(ratio "$g12" "$g240"))"
done
