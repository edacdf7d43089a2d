#!/usr/bin/env bash
# How fast orvalen-mix mixes real material, beside FFmpeg's overlay filter graph and GStreamer's
# compositor doing the same composition in the same run, each pinned to the same cores.
#
# The scene: four 1920 x 1080 clips at 30 frames a second, 10 seconds each, of four FFmpeg test
# sources of different weight (two light, two heavy); input 0 full frame, inputs 1 to 3 at half
# size and half transparent in the upper left, upper right and lower right quarters. Every side
# scales with the same quality (ORVALEN_COMPARISON_SCALING, nearest or filtered: see
# comparison-common.sh) and converts no more than it must: FFmpeg's scale writes
# yuva420p at once and lut=a=128 sets the alpha in that format; the conversions FFmpeg inserts
# (-v verbose) and the formats GStreamer negotiates (-v) are printed before the figures. Each tool decodes the clips itself (decoding is part of the work), once from lossless
# FFV1 clips and once from x264 clips, into an output that discards the frames and into an
# uncompressed .avi (YUY2, the format orvalen-mix gives for these inputs). The figures are frames
# of output per second of wall-clock time (the fastest of ORVALEN_COMPARISON_ROUNDS interleaved
# runs of each tool, default 3), and orvalen-mix's ratios to the other two.
#
# Usage: scripts/speed.sh [CORE_COUNT]...   (default 1 2 4 and every core: cores 0..N-1, each tool
# told to use N threads; ORVALEN_SPEED_DIR keeps the clips and outputs
# there instead of a temporary folder). FFmpeg and GStreamer's tools and plugins are installed
# when missing (apt-get, through sudo when not root); they are needed by this script only.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
CORES_AVAILABLE="$(nproc --all)"
COUNTS=("$@")
[ "${#COUNTS[@]}" -gt 0 ] || COUNTS=(1 2 4 "$CORES_AVAILABLE")
for n in "${COUNTS[@]}"; do
    if ! [[ "$n" =~ ^[1-9][0-9]*$ ]] || [ "$n" -gt "$CORES_AVAILABLE" ]; then
        echo "speed: $n cores: this machine has $CORES_AVAILABLE" >&2
        exit 2
    fi
done
SECONDS_OF_STREAM=10
FRAMES=$((SECONDS_OF_STREAM * 30))

NAME=speed
# shellcheck source=scripts/comparison-common.sh
source "$ROOT/scripts/comparison-common.sh"
comparison_install_peers
comparison_build_mix -DCMAKE_BUILD_TYPE=Release
comparison_work_dir "${ORVALEN_SPEED_DIR:-}"

# Four clips of each kind, of four sources: colour bars and the moving test pattern (light), the
# cellular automaton and the game of life (heavy, much detail that changes every frame).
SOURCES=(smptehdbars testsrc2 cellauto life)
for i in 0 1 2 3; do
    src="${SOURCES[$i]}=size=1920x1080:rate=30"
    [ -f "$WORK/lossless_$i.mkv" ] ||
        ffmpeg -v error -y -f lavfi -i "$src" -t "$SECONDS_OF_STREAM" -pix_fmt yuv420p -c:v ffv1 "$WORK/lossless_$i.mkv"
    [ -f "$WORK/x264_$i.mp4" ] ||
        ffmpeg -v error -y -f lavfi -i "$src" -t "$SECONDS_OF_STREAM" -pix_fmt yuv420p -c:v libx264 -preset medium "$WORK/x264_$i.mp4"
done

CPUS=0
THREADS=1
pinned() { taskset -c "$CPUS" "$@"; }

run_orvalen() { # kind ext output
    local out=-
    [ "$3" = avi ] && out="$WORK/orvalen_$1.avi"
    pinned "$MIX" --threads "$THREADS" -q -y -i "$WORK/$1_0.$2" -i "$WORK/$1_1.$2" -i "$WORK/$1_2.$2" -i "$WORK/$1_3.$2" \
        --layer 1:filter=$MIX_FILTER:scale=0.5,0.5:translate=-0.25,0.25,0:alpha=0.5 \
        --layer 2:filter=$MIX_FILTER:scale=0.5,0.5:translate=0.25,0.25,0:alpha=0.5 \
        --layer 3:filter=$MIX_FILTER:scale=0.5,0.5:translate=0.25,-0.25,0:alpha=0.5 -o "$out"
}

FFMPEG_GRAPH="[1:v]scale=960:540:flags=$FFMPEG_FLAGS,format=yuva420p,lut=a=128[a];"
FFMPEG_GRAPH+="[2:v]scale=960:540:flags=$FFMPEG_FLAGS,format=yuva420p,lut=a=128[b];"
FFMPEG_GRAPH+="[3:v]scale=960:540:flags=$FFMPEG_FLAGS,format=yuva420p,lut=a=128[c];"
FFMPEG_GRAPH+="[0:v][a]overlay=0:0[t1];[t1][b]overlay=960:0[t2];[t2][c]overlay=960:540,format=yuyv422"

run_ffmpeg() { # kind ext output [verbosity [frames]]
    local inputs=()
    for i in 0 1 2 3; do inputs+=(-threads "$THREADS" -i "$WORK/$1_$i.$2"); done
    local out=(-f null -)
    [ "$3" = avi ] && out=(-c:v rawvideo -f avi "$WORK/ffmpeg_$1.avi")
    [ -n "${5:-}" ] && out=(-frames:v "$5" "${out[@]}")
    pinned ffmpeg -v "${4:-error}" -y "${inputs[@]}" -filter_complex "$FFMPEG_GRAPH" -filter_threads "$THREADS" \
        -filter_complex_threads "$THREADS" "${out[@]}"
}

gst_pipeline() { # kind ext output sink-extra
    local sink="fakesink sync=false ${4:-}"
    [ "$3" = avi ] && sink="avimux ! filesink location=$WORK/gstreamer_$1.avi"
    local pads="sink_0::zorder=0"
    local i x y
    for i in 1 2 3; do
        x=$(((i == 1 ? 0 : 1) * 960))
        y=$(((i == 3 ? 1 : 0) * 540))
        pads+=" sink_$i::xpos=$x sink_$i::ypos=$y sink_$i::width=960 sink_$i::height=540 sink_$i::alpha=0.5"
        pads+=" sink_$i::zorder=$i sink_$i::$GST_SCALING"
    done
    local pipeline="compositor name=m $pads ! videoconvert ! video/x-raw,format=YUY2 ! $sink"
    for i in 0 1 2 3; do
        pipeline+=" filesrc location=$WORK/$1_$i.$2 ! decodebin ! videoconvert ! m.sink_$i"
    done
    echo "$pipeline"
}

run_gstreamer() { # kind ext output
    eval pinned gst-launch-1.0 -q "$(gst_pipeline "$@")"
}

# What each side did, from its own log: the conversions FFmpeg's graph inserts (only the output's
# to yuyv422 belongs there) and the formats GStreamer's elements negotiated.
print_what_each_side_did() { # kind ext
    echo "  conversions FFmpeg inserts ($1, -v verbose):"
    run_ffmpeg "$1" "$2" null verbose 2 2>&1 | ffmpeg_inserted_conversions
    echo "  formats GStreamer negotiates ($1, -v):"
    eval pinned gst-launch-1.0 -v "$(gst_pipeline "$1" "$2" null num-buffers=2)" 2>&1 | gstreamer_pad_formats
}

# Every tool starts with no .avi of its own and the previous run's writes on disk. A tool that
# truncates its old output (GStreamer's filesink, FFmpeg) gets the old file's page-cache pages back
# at once; orvalen-mix writes beside the old output and renames over it, so its pages come from the
# free pool, which on a virtual machine can cost a host page fault each (a new 1.2 GB file took
# 2.6 s to write here, the same file overwritten 0.2 s). Removing each tool's own output first
# times every tool writing a new file.
fresh_output() { # tool kind
    rm -f "$WORK/$1_$2.avi"
    sync
}

echo "speed: 4 x 1920x1080 30 fps inputs (${SOURCES[*]}), $SECONDS_OF_STREAM s ($FRAMES frames), fastest of $ROUNDS runs"
echo "  scaling: $SCALING on every side"
echo "  orvalen-mix: --threads N (decoders within it), layers filter=$MIX_FILTER, YUY2 raw to a pipe or .avi"
echo "  ffmpeg:      -threads N decoders, scale=960:540:flags=$FFMPEG_FLAGS to yuva420p, lut=a=128, overlay, format=yuyv422"
echo "  gstreamer:   decodebin, videoconvert (passthrough: same format in and out), compositor with the $GST_RESAMPLER resampler and alpha=0.5 pads, videoconvert to YUY2"
CPUS=0-$((CORES_AVAILABLE - 1))
print_what_each_side_did lossless mkv
print_what_each_side_did x264 mp4
echo "  uptime: $(uptime)"
printf "%-5s %-9s %-6s %12s %12s %12s %10s %10s\n" cores clips output orvalen-mix ffmpeg gstreamer "x ffmpeg" "x gst"
for THREADS in "${COUNTS[@]}"; do
    CPUS=0-$((THREADS - 1))
    for kind in lossless x264; do
        ext=mkv
        [ "$kind" = x264 ] && ext=mp4
        for output in null avi; do
            t_orv="" t_ff="" t_gst=""
            for ((round = 0; round < ROUNDS; ++round)); do
                fresh_output orvalen "$kind"
                t_orv=$(min_time "$t_orv" "$(timed run_orvalen "$kind" "$ext" "$output")")
                fresh_output ffmpeg "$kind"
                t_ff=$(min_time "$t_ff" "$(timed run_ffmpeg "$kind" "$ext" "$output")")
                fresh_output gstreamer "$kind"
                t_gst=$(min_time "$t_gst" "$(timed run_gstreamer "$kind" "$ext" "$output")")
            done
            fps() { echo "$FRAMES / $1" | bc -l; }
            printf "%-5s %-9s %-6s %8.1f fps %8.1f fps %8.1f fps %9.2fx %9.2fx\n" "$THREADS" "$kind" "$output" \
                "$(fps "$t_orv")" "$(fps "$t_ff")" "$(fps "$t_gst")" \
                "$(echo "$t_ff / $t_orv" | bc -l)" "$(echo "$t_gst / $t_orv" | bc -l)"
            if [ "$output" = avi ]; then
                # Each file should hold every frame; a tool that writes another count is named.
                for tool in orvalen ffmpeg gstreamer; do
                    n=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
                        -of csv=p=0 "$WORK/${tool}_$kind.avi")
                    [ "$n" = "$FRAMES" ] || echo "speed: note: $tool wrote $n frames, not $FRAMES" >&2
                done
            fi
            rm -f "$WORK"/*.avi
        done
    done
done
