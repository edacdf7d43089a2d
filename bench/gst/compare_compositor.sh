#!/usr/bin/env bash
# orvalenmix side by side with GStreamer's compositor on the same pipeline: four videotestsrc
# inputs (one full frame, three quarter-size pictures placed with xpos/ypos/width/height, one of
# them at alpha 0.7), fakesink sync=false, the same frames through each element, on one core
# (taskset, threads=1) and on all cores. A 3D scene through orvalenmix (the small pictures turned
# and pushed back, with and without the depth test) runs beside them. Each configuration runs
# RUNS times (default 3) and the best time counts; the ratios printed are from this run.
#   bench/gst/compare_compositor.sh [build folder] [frames] [width] [height]
set -euo pipefail

build="$(cd "${1:-build}" && pwd)"
frames="${2:-300}"
width="${3:-1280}"
height="${4:-720}"
runs="${RUNS:-3}"
export GST_PLUGIN_PATH="$build/gst"
export GST_REGISTRY="${TMPDIR:-/tmp}/orvalen-bench-registry-$$.bin"
trap 'rm -f "$GST_REGISTRY"' EXIT

qw=$((width / 4 * 2 / 2))
qh=$((height / 4 * 2 / 2))
caps="video/x-raw,format=BGRx,framerate=30/1"

# pipeline <mixer with its element properties> <pad properties for sink_1..3 (2D or 3D)>
pipeline() {
    local mixer="$1" pads="$2"
    echo "$mixer name=mix $pads ! video/x-raw,format=BGRx,width=$width,height=$height ! fakesink sync=false" \
        "videotestsrc num-buffers=$frames ! $caps,width=$width,height=$height ! queue ! mix.sink_0" \
        "videotestsrc num-buffers=$frames pattern=ball ! $caps,width=$qw,height=$qh ! queue ! mix.sink_1" \
        "videotestsrc num-buffers=$frames pattern=snow ! $caps,width=$qw,height=$qh ! queue ! mix.sink_2" \
        "videotestsrc num-buffers=$frames pattern=smpte75 ! $caps,width=$qw,height=$qh ! queue ! mix.sink_3"
}

pads2d="sink_1::xpos=40 sink_1::ypos=40 \
sink_2::xpos=$((width - qw - 40)) sink_2::ypos=40 sink_2::alpha=0.7 \
sink_3::xpos=$((width / 2 - qw / 2)) sink_3::ypos=$((height - qh - 40))"
pads3d="$pads2d sink_1::rotation-y=0.5 sink_1::translation-z=0.3 sink_2::rotation-x=0.4 sink_2::translation-z=0.3 \
sink_3::rotation-z=0.3 sink_3::rotation-y=-0.4 sink_3::translation-z=0.2"

# seconds <taskset prefix or empty> <pipeline text>: the best wall time of $runs runs.
seconds() {
    local prefix="$1" text="$2" best="" t
    for _ in $(seq "$runs"); do
        local start end
        start=$(date +%s.%N)
        # shellcheck disable=SC2086
        $prefix gst-launch-1.0 -q $text >/dev/null
        end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    done
    echo "$best"
}

report() {
    local label="$1" t="$2"
    printf '  %-44s %7.3f s  %7.1f frames/s\n' "$label" "$t" "$(echo "$frames / $t" | bc -l)"
}

echo "orvalenmix against compositor: $frames frames of ${width}x$height BGRx, 4 inputs, best of $runs"
for cores in one all; do
    if [ "$cores" = one ]; then
        prefix="taskset -c 0"
        threads=1
    else
        prefix=""
        threads=0
    fi
    echo "$cores core(s):"
    tc=$(seconds "$prefix" "$(pipeline "compositor background=black" "$pads2d")")
    t2=$(seconds "$prefix" "$(pipeline "orvalenmix threads=$threads" "$pads2d")")
    t3=$(seconds "$prefix" "$(pipeline "orvalenmix threads=$threads" "$pads3d")")
    t3d=$(seconds "$prefix" "$(pipeline "orvalenmix threads=$threads" \
        "$pads3d sink_1::depth-test=false sink_2::depth-test=false sink_3::depth-test=false")")
    report "compositor, 2D scene" "$tc"
    report "orvalenmix, 2D scene" "$t2"
    report "orvalenmix, 3D scene (depth test)" "$t3"
    report "orvalenmix, 3D scene (no depth test)" "$t3d"
    printf '  orvalenmix 2D speed / compositor 2D speed: %.2f\n' "$(echo "$tc / $t2" | bc -l)"
    printf '  orvalenmix 3D speed / orvalenmix 2D speed: %.2f\n' "$(echo "$t2 / $t3" | bc -l)"
done
