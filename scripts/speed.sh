#!/usr/bin/env bash
# How fast orvalen-mix mixes real material, beside FFmpeg's overlay filter graph and GStreamer's
# compositor doing the same composition in the same run, each pinned to one core.
#
# The scene: four 1920 x 1080 clips at 30 frames a second, 10 seconds each; input 0 full frame,
# inputs 1 to 3 at half size and half transparent in the upper left, upper right and lower right
# quarters. Each tool decodes the clips itself (decoding is part of the work), once from lossless
# FFV1 clips and once from x264 clips, into an output that discards the frames and into an
# uncompressed .avi (YUY2, the format orvalen-mix gives for these inputs). The figures are frames
# of output per second of wall-clock time (the fastest of ORVALEN_COMPARISON_ROUNDS interleaved
# runs of each tool, default 3), and orvalen-mix's ratios to the other two.
#
# Usage: scripts/speed.sh [CORE]   (default core 1; ORVALEN_SPEED_DIR keeps the clips and outputs
# there instead of a temporary folder). FFmpeg and GStreamer's tools and plugins are installed
# when missing (apt-get, through sudo when not root); they are needed by this script only.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
CORE="${1:-1}"
SECONDS_OF_STREAM=10
FRAMES=$((SECONDS_OF_STREAM * 30))

NAME=speed
# shellcheck source=scripts/comparison-common.sh
source "$ROOT/scripts/comparison-common.sh"
comparison_install_peers
comparison_build_mix -DCMAKE_BUILD_TYPE=Release
comparison_work_dir "${ORVALEN_SPEED_DIR:-}"

# Four clips of each kind, different pictures (the test source turned to four hues).
for i in 0 1 2 3; do
    src="testsrc2=size=1920x1080:rate=30:duration=$SECONDS_OF_STREAM,hue=h=$((i * 90))"
    [ -f "$WORK/lossless_$i.mkv" ] ||
        ffmpeg -v error -y -f lavfi -i "$src" -pix_fmt yuv420p -c:v ffv1 "$WORK/lossless_$i.mkv"
    [ -f "$WORK/x264_$i.mp4" ] ||
        ffmpeg -v error -y -f lavfi -i "$src" -pix_fmt yuv420p -c:v libx264 -preset medium "$WORK/x264_$i.mp4"
done

pinned() { taskset -c "$CORE" "$@"; }

run_orvalen() { # kind ext output
    local out=-
    [ "$3" = avi ] && out="$WORK/orvalen_$1.avi"
    pinned "$MIX" --threads 1 -q -y -i "$WORK/$1_0.$2" -i "$WORK/$1_1.$2" -i "$WORK/$1_2.$2" -i "$WORK/$1_3.$2" \
        --layer 1:scale=0.5,0.5:translate=-0.25,0.25,0:alpha=0.5 \
        --layer 2:scale=0.5,0.5:translate=0.25,0.25,0:alpha=0.5 \
        --layer 3:scale=0.5,0.5:translate=0.25,-0.25,0:alpha=0.5 -o "$out"
}

run_ffmpeg() { # kind ext output
    local graph="[1:v]scale=960:540,format=yuva420p,colorchannelmixer=aa=0.5[a];"
    graph+="[2:v]scale=960:540,format=yuva420p,colorchannelmixer=aa=0.5[b];"
    graph+="[3:v]scale=960:540,format=yuva420p,colorchannelmixer=aa=0.5[c];"
    graph+="[0:v][a]overlay=0:0[t1];[t1][b]overlay=960:0[t2];[t2][c]overlay=960:540,format=yuyv422"
    local inputs=()
    for i in 0 1 2 3; do inputs+=(-threads 1 -i "$WORK/$1_$i.$2"); done
    local out=(-f null -)
    [ "$3" = avi ] && out=(-c:v rawvideo -f avi "$WORK/ffmpeg_$1.avi")
    pinned ffmpeg -v error -y "${inputs[@]}" -filter_complex "$graph" -filter_threads 1 \
        -filter_complex_threads 1 -threads 1 "${out[@]}"
}

run_gstreamer() { # kind ext output
    local sink="fakesink sync=false"
    [ "$3" = avi ] && sink="avimux ! filesink location=$WORK/gstreamer_$1.avi"
    local pads="sink_0::zorder=0"
    pads+=" sink_1::xpos=0 sink_1::ypos=0 sink_1::width=960 sink_1::height=540 sink_1::alpha=0.5 sink_1::zorder=1"
    pads+=" sink_2::xpos=960 sink_2::ypos=0 sink_2::width=960 sink_2::height=540 sink_2::alpha=0.5 sink_2::zorder=2"
    pads+=" sink_3::xpos=960 sink_3::ypos=540 sink_3::width=960 sink_3::height=540 sink_3::alpha=0.5 sink_3::zorder=3"
    local pipeline="compositor name=m $pads ! videoconvert ! video/x-raw,format=YUY2 ! $sink"
    for i in 0 1 2 3; do
        pipeline+=" filesrc location=$WORK/$1_$i.$2 ! decodebin ! videoconvert ! m.sink_$i"
    done
    # shellcheck disable=SC2086
    pinned gst-launch-1.0 -q $pipeline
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

echo "speed: 4 x 1920x1080 30 fps inputs, $SECONDS_OF_STREAM s ($FRAMES frames), pinned to core $CORE, fastest of $ROUNDS runs"
printf "%-9s %-6s %12s %12s %12s %10s %10s\n" clips output orvalen-mix ffmpeg gstreamer "x ffmpeg" "x gst"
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
        printf "%-9s %-6s %8.1f fps %8.1f fps %8.1f fps %9.2fx %9.2fx\n" "$kind" "$output" \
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
