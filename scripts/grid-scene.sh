#!/usr/bin/env bash
# The grid scene, orvalen-mix beside FFmpeg and GStreamer in the same run, each pinned to the same
# cores: eight 1920 x 1080 30 fps x264 clips, each of another FFmpeg test source (light ones such
# as colour bars, heavy ones such as the cellular automata and the fractal), seven drawn as tiles
# of a 3 x 3 grid (640 x 360 each, the last two tiles empty) and the eighth full frame at half
# alpha over them, into 1920 x 1080 YUY2 that is discarded. Each tool decodes the clips itself
# (decoding is part of the work). The tiles are scaled with the same quality on every side
# (ORVALEN_COMPARISON_SCALING, nearest or filtered: see comparison-common.sh), and no side
# converts more than it must: the script prints the conversions FFmpeg's
# graph inserts (-v verbose) and the formats GStreamer negotiates (-v) before the figures.
#
# Usage: scripts/grid-scene.sh [CORE_COUNT]...   (default: 1 2 4 and every core)
# Environment: ORVALEN_GRID_SECONDS (clip length, default 5), ORVALEN_GRID_DIR keeps the clips
# there, ORVALEN_COMPARISON_ROUNDS (default 3), ORVALEN_COMPARISON_SCALING (default nearest).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_OF_STREAM="${ORVALEN_GRID_SECONDS:-5}"
FRAMES=$((SECONDS_OF_STREAM * 30))
CORES_AVAILABLE="$(nproc --all)"
COUNTS=("$@")
[ "${#COUNTS[@]}" -gt 0 ] || COUNTS=(1 2 4 "$CORES_AVAILABLE")
for n in "${COUNTS[@]}"; do
    if ! [[ "$n" =~ ^[1-9][0-9]*$ ]] || [ "$n" -gt "$CORES_AVAILABLE" ]; then
        echo "grid-scene: $n cores: this machine has $CORES_AVAILABLE" >&2
        exit 2
    fi
done

NAME=grid-scene
# shellcheck source=scripts/comparison-common.sh
source "$ROOT/scripts/comparison-common.sh"
comparison_install_peers
comparison_build_mix -DCMAKE_BUILD_TYPE=Release
comparison_work_dir "${ORVALEN_GRID_DIR:-}"

# Eight sources of different content and weight; the last is the full-frame overlay.
SIZE=1920x1080
SOURCES=(
    "smptehdbars=size=$SIZE:rate=30"
    "testsrc=size=$SIZE:rate=30"
    "testsrc2=size=$SIZE:rate=30"
    "yuvtestsrc=size=$SIZE:rate=30"
    "gradients=size=$SIZE:rate=30:speed=0.05"
    "cellauto=size=$SIZE:rate=30:rule=30"
    "life=size=$SIZE:rate=30:ratio=0.3:mold=10"
    "mandelbrot=size=$SIZE:rate=30"
)
INPUTS=${#SOURCES[@]}
for ((i = 0; i < INPUTS; ++i)); do
    clip="$WORK/grid_${SECONDS_OF_STREAM}s_$i.mp4"
    [ -f "$clip" ] && continue
    echo "grid-scene: making clip $((i + 1)) of $INPUTS (${SOURCES[$i]%%=*})" >&2
    ffmpeg -v error -y -f lavfi -i "${SOURCES[$i]}" -t "$SECONDS_OF_STREAM" \
        -pix_fmt yuv420p -c:v libx264 -preset medium "$clip"
done
clip() { echo "$WORK/grid_${SECONDS_OF_STREAM}s_$1.mp4"; }

run_orvalen() { # cpus count
    local args=()
    for ((i = 0; i < INPUTS; ++i)); do args+=(-i "$(clip "$i")"); done
    # Tile k: column k % 3, row k / 3 from the top; the frame spans -0.5..0.5 with y up.
    for ((i = 0; i < INPUTS - 1; ++i)); do
        local x y
        x=$(echo "-1/3 + $((i % 3)) / 3" | bc -l)
        y=$(echo "1/3 - $((i / 3)) / 3" | bc -l)
        args+=(--layer "$i:scale=0.333333333,0.333333333:translate=$x,$y,0:filter=$MIX_FILTER")
    done
    args+=(--layer "$((INPUTS - 1)):alpha=0.5")
    taskset -c "$1" "$MIX" --threads "$2" -q -y "${args[@]}" -o - >/dev/null
}

ffmpeg_graph() {
    local graph="color=black:size=$SIZE:rate=30,format=yuv420p[bg];"
    local last=bg
    for ((i = 0; i < INPUTS - 1; ++i)); do
        graph+="[$i:v]scale=640:360:flags=$FFMPEG_FLAGS[t$i];"
        graph+="[$last][t$i]overlay=$(((i % 3) * 640)):$(((i / 3) * 360)):shortest=1[g$i];"
        last="g$i"
    done
    # blend takes yuv420p as it comes: no alpha plane is made for the half-alpha layer.
    graph+="[$last][$((INPUTS - 1)):v]blend=all_mode=normal:all_opacity=0.5,format=yuyv422"
    echo "$graph"
}

run_ffmpeg() { # cpus count [verbosity [frames]]
    local inputs=()
    for ((i = 0; i < INPUTS; ++i)); do inputs+=(-threads "$2" -i "$(clip "$i")"); done
    local out=(-f null -)
    [ -n "${4:-}" ] && out=(-frames:v "$4" "${out[@]}")
    taskset -c "$1" ffmpeg -v "${3:-error}" -y "${inputs[@]}" -filter_complex "$(ffmpeg_graph)" \
        -filter_threads "$2" -filter_complex_threads "$2" "${out[@]}"
}

gst_pipeline() {
    local pads=""
    for ((i = 0; i < INPUTS - 1; ++i)); do
        pads+=" sink_$i::xpos=$(((i % 3) * 640)) sink_$i::ypos=$(((i / 3) * 360))"
        pads+=" sink_$i::width=640 sink_$i::height=360 sink_$i::zorder=$i sink_$i::$GST_SCALING"
    done
    pads+=" sink_$((INPUTS - 1))::alpha=0.5 sink_$((INPUTS - 1))::zorder=$((INPUTS - 1))"
    local pipeline="compositor name=m background=black $pads ! videoconvert ! video/x-raw,format=YUY2 ! fakesink sync=false"
    for ((i = 0; i < INPUTS; ++i)); do
        pipeline+=" filesrc location=$(clip "$i") ! decodebin ! videoconvert ! m.sink_$i"
    done
    echo "$pipeline"
}

run_gstreamer() { # cpus count
    eval taskset -c "$1" gst-launch-1.0 -q "$(gst_pipeline)" >/dev/null
}

echo "grid-scene: $INPUTS x 1920x1080 30 fps x264 inputs (${SOURCES[*]%%=*}), $SECONDS_OF_STREAM s ($FRAMES frames)"
echo "  7 tiles of a 3 x 3 grid scaled to 640x360 ($SCALING on every side), input 7 full frame at alpha 0.5, 1920x1080 YUY2 discarded"
echo "  orvalen-mix: its own FFmpeg decoders (threads within --threads N), tiles filter=$MIX_FILTER, raw YUY2 to /dev/null"
echo "  ffmpeg:      -threads N decoders, scale flags=$FFMPEG_FLAGS, overlay on a black canvas, blend all_opacity=0.5, format=yuyv422, -f null"
echo "  gstreamer:   decodebin, videoconvert (passthrough: same format in and out), compositor background=black with the $GST_RESAMPLER resampler on the tiles, videoconvert to YUY2, fakesink"
echo "  conversions FFmpeg inserts (-v verbose; only the output's to yuyv422 should be there):"
run_ffmpeg "0-$((CORES_AVAILABLE - 1))" 1 verbose 2 2>&1 | ffmpeg_inserted_conversions
echo "  formats GStreamer negotiates (-v; every pad I420 until the output's YUY2):"
eval gst-launch-1.0 -v "$(gst_pipeline | sed 's/fakesink sync=false/fakesink sync=false num-buffers=2/')" 2>&1 | gstreamer_pad_formats
echo "  uptime: $(uptime)"
printf "%-6s %14s %14s %14s %10s %10s\n" cores orvalen-mix ffmpeg gstreamer "x ffmpeg" "x gst"
for n in "${COUNTS[@]}"; do
    cpus="0-$((n - 1))"
    t_orv="" t_ff="" t_gst=""
    for ((round = 0; round < ROUNDS; ++round)); do
        t_orv=$(min_time "$t_orv" "$(timed run_orvalen "$cpus" "$n")")
        t_ff=$(min_time "$t_ff" "$(timed run_ffmpeg "$cpus" "$n")")
        t_gst=$(min_time "$t_gst" "$(timed run_gstreamer "$cpus" "$n")")
    done
    printf "%-6s %10.1f fps %10.1f fps %10.1f fps %9.2fx %9.2fx\n" "$n" \
        "$(echo "$FRAMES / $t_orv" | bc -l)" "$(echo "$FRAMES / $t_ff" | bc -l)" "$(echo "$FRAMES / $t_gst" | bc -l)" \
        "$(echo "$t_ff / $t_orv" | bc -l)" "$(echo "$t_gst / $t_orv" | bc -l)"
done
