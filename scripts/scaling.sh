#!/usr/bin/env bash
# How orvalen-mix scales over cores on real material, beside GStreamer's compositor doing the same
# composition in the same run, both pinned to the same cores.
#
# The scene: sixteen 1920 x 1080 x264 clips at 30 frames a second, of eight FFmpeg test sources
# of different weight (light colour bars and patterns, heavy automata and fractals), laid out
# as a 4 x 4 grid of half-transparent tiles over input 0 drawn full frame, into a 1920 x 1080
# output that is discarded (orvalen-mix's raw frames to /dev/null, GStreamer's fakesink). Each
# tool decodes the clips itself (decoding is part of the work) and runs offline, as fast as it
# goes. For each core count N, both run pinned to cores FIRST..FIRST+N-1 (taskset), orvalen-mix
# with --threads N; the figures are frames of output per second of wall-clock time (the fastest
# of ORVALEN_COMPARISON_ROUNDS interleaved runs of each, default 3) and
# orvalen-mix's ratio to GStreamer (above 1: orvalen-mix is faster). Both scale the tiles with the
# same quality (ORVALEN_COMPARISON_SCALING, nearest or filtered: see comparison-common.sh), and
# the formats GStreamer negotiates are printed before the figures.
#
# Usage: scripts/scaling.sh [CORE_COUNT]...   (default: 2 4 8 and every core)
# Environment: ORVALEN_SCALING_FIRST_CORE (default 0), ORVALEN_SCALING_SECONDS (clip length,
# default 5), ORVALEN_SCALING_DIR keeps the clips there instead of a temporary folder.
# FFmpeg and GStreamer's tools and plugins are installed when missing (apt-get, through sudo when
# not root); they are needed by this script only.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
FIRST="${ORVALEN_SCALING_FIRST_CORE:-0}"
SECONDS_OF_STREAM="${ORVALEN_SCALING_SECONDS:-5}"
FRAMES=$((SECONDS_OF_STREAM * 30))
INPUTS=16
CORES_AVAILABLE="$(nproc --all)"
COUNTS=("$@")
[ "${#COUNTS[@]}" -gt 0 ] || COUNTS=(2 4 8 "$CORES_AVAILABLE")
for n in "${COUNTS[@]}"; do
    if ! [[ "$n" =~ ^[1-9][0-9]*$ ]] || [ $((FIRST + n)) -gt "$CORES_AVAILABLE" ]; then
        echo "scaling: $n cores from core $FIRST: this machine has cores 0 to $((CORES_AVAILABLE - 1))" >&2
        exit 2
    fi
done

NAME=scaling
# shellcheck source=scripts/comparison-common.sh
source "$ROOT/scripts/comparison-common.sh"
comparison_install_peers
comparison_build_mix
comparison_work_dir "${ORVALEN_SCALING_DIR:-}"

# Sixteen clips, two of each of eight sources (the second turned to another hue); made on one
# thread so that they do not depend on the machine.
SIZE=1920x1080
SOURCES=("smptehdbars=size=$SIZE" "testsrc=size=$SIZE" "testsrc2=size=$SIZE" "yuvtestsrc=size=$SIZE"
    "gradients=size=$SIZE:speed=0.05" "cellauto=size=$SIZE:rule=30" "life=size=$SIZE:ratio=0.3:mold=10"
    "mandelbrot=size=$SIZE")
for ((i = 0; i < INPUTS; ++i)); do
    clip="$WORK/mixed_${SECONDS_OF_STREAM}s_$i.mp4"
    [ -f "$clip" ] && continue
    echo "scaling: making clip $((i + 1)) of $INPUTS" >&2
    ffmpeg -v error -y -filter_threads 1 -f lavfi \
        -i "${SOURCES[$((i % 8))]}:rate=30,hue=h=$((i / 8 * 180))" -t "$SECONDS_OF_STREAM" \
        -pix_fmt yuv420p -c:v libx264 -preset medium -threads 1 "$clip"
done
clip() { echo "$WORK/mixed_${SECONDS_OF_STREAM}s_$1.mp4"; }

# Tile k of the 4 x 4 grid: column k % 4, row k / 4 from the top, each a quarter of the frame.
tile_column() { echo $(($1 % 4)); }
tile_row() { echo $(($1 / 4)); }

run_orvalen() { # cores count
    local args=()
    for ((i = 0; i < INPUTS; ++i)); do args+=(-i "$(clip "$i")"); done
    # Input 0 full frame; inputs 1..15 on tiles 1..15 (the first tile shows input 0 through).
    # The frame spans -0.5..0.5 with y up; a tile's centre is at -0.375 + 0.25 * column across
    # and 0.375 - 0.25 * row up.
    for ((i = 1; i < INPUTS; ++i)); do
        local x y
        x=$(echo "-0.375 + 0.25 * $(tile_column "$i")" | bc -l)
        y=$(echo "0.375 - 0.25 * $(tile_row "$i")" | bc -l)
        args+=(--layer "$i:scale=0.25,0.25:translate=$x,$y,0:alpha=0.5:filter=$MIX_FILTER")
    done
    taskset -c "$1" "$MIX" --threads "$2" -q -y "${args[@]}" -o - >/dev/null
}

gst_pipeline() { # [sink-extra]
    local pads="sink_0::zorder=0"
    for ((i = 1; i < INPUTS; ++i)); do
        pads+=" sink_$i::xpos=$(($(tile_column "$i") * 480)) sink_$i::ypos=$(($(tile_row "$i") * 270))"
        pads+=" sink_$i::width=480 sink_$i::height=270 sink_$i::alpha=0.5 sink_$i::zorder=$i sink_$i::$GST_SCALING"
    done
    local pipeline="compositor name=m $pads ! videoconvert ! video/x-raw,format=YUY2 ! fakesink sync=false ${1:-}"
    for ((i = 0; i < INPUTS; ++i)); do
        pipeline+=" filesrc location=$(clip "$i") ! decodebin ! videoconvert ! m.sink_$i"
    done
    echo "$pipeline"
}

run_gstreamer() { # cores
    eval taskset -c "$1" gst-launch-1.0 -q "$(gst_pipeline)" >/dev/null
}

echo "scaling: $INPUTS x 1920x1080 30 fps x264 inputs, $SECONDS_OF_STREAM s ($FRAMES frames), 4 x 4 grid at half alpha over input 0, discarded"
echo "  scaling: $SCALING on both sides"
echo "  orvalen-mix: --threads N (decoders within it), tiles filter=$MIX_FILTER, raw YUY2 to /dev/null"
echo "  gstreamer:   decodebin, videoconvert (passthrough: same format in and out), compositor with the $GST_RESAMPLER resampler, videoconvert to YUY2, fakesink"
echo "  formats GStreamer negotiates (-v; I420 until the output's YUY2):"
eval gst-launch-1.0 -v "$(gst_pipeline num-buffers=2)" 2>&1 | gstreamer_pad_formats
echo "  uptime: $(uptime)"
printf "%-6s %-10s %14s %14s %10s\n" cores cpus orvalen-mix gstreamer "x gst"
for n in "${COUNTS[@]}"; do
    cpus="$FIRST-$((FIRST + n - 1))"
    t_orv="" t_gst=""
    for ((round = 0; round < ROUNDS; ++round)); do
        t_orv=$(min_time "$t_orv" "$(timed run_orvalen "$cpus" "$n")")
        t_gst=$(min_time "$t_gst" "$(timed run_gstreamer "$cpus")")
    done
    printf "%-6s %-10s %10.1f fps %10.1f fps %9.2fx\n" "$n" "$cpus" \
        "$(echo "$FRAMES / $t_orv" | bc -l)" "$(echo "$FRAMES / $t_gst" | bc -l)" "$(echo "$t_gst / $t_orv" | bc -l)"
done
