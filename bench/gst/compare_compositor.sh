#!/usr/bin/env bash
# orvalenmix side by side with GStreamer's compositor on the same pipeline and the same 2D scene,
# and orvalenmix's 3D scene beside its own 2D scene.
#
# The scene: four inputs of BGRx (one full frame, three quarter-size pictures placed with
# xpos/ypos, one of them at alpha 0.7) into BGRx at the output, fakesink sync=false, so that
# neither element has a format to convert. Each configuration runs on one core (taskset -c CORE,
# compositor max-threads=1, orvalenmix threads=1) and on all cores (both at 0: one thread per
# core), with two kinds of input:
#   videotestsrc  is-live=false, patterns that do not move (videotestsrc renders them once and
#                 copies the picture into every buffer, which both elements pay alike);
#   frozen        one videotestsrc buffer repeated by imagefreeze: no source cost, so the figures
#                 are the mixing alone.
# The 3D scenes turn the three small pictures about their axes and push them back a little, with
# the depth test on: "3D" over the full frame as the 2D scene draws it (on the near plane, not
# depth-tested, so that the turned pictures behind that plane still show), "deep" with the full
# frame pushed back too and scaled up to fill the frame again, depth-tested like the others (and
# "deep, no depth" once more with the depth test off everywhere). The logo strip is off:
# compositor draws none.
#
# Before the figures, one short run of each element prints what it negotiated on every pad and
# what its debug log says about conversions. The configurations then run interleaved, RUNS times
# (default 2), so that a change of the machine's load falls on all of them alike; each time is the
# pipeline's own running time as gst-launch-1.0 reports it (PLAYING to EOS, without loading the
# plugins), and the ratios are taken within one round. Load averages are printed before and after.
#   bench/gst/compare_compositor.sh [build folder] [frames] [width] [height]
# Environment: RUNS (2), CORE (the core for one-core runs; default the last one this process may
# use), SOURCES ("videotestsrc frozen").
set -euo pipefail

build="$(cd "${1:-build}" && pwd)"
frames="${2:-600}"
width="${3:-1280}"
height="${4:-720}"
runs="${RUNS:-2}"
sources="${SOURCES:-videotestsrc frozen}"
core="${CORE:-$(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' | tail -1 | sed 's/.*-//')}"
export GST_PLUGIN_PATH="$build/gst"
export GST_REGISTRY="${TMPDIR:-/tmp}/orvalen-bench-registry-$$.bin"
trap 'rm -f "$GST_REGISTRY"' EXIT

qw=$((width / 4 / 2 * 2))
qh=$((height / 4 / 2 * 2))
caps="video/x-raw,format=BGRx,framerate=30/1"

# source <kind> <pattern> <width> <height> <frames>
source_of() {
    if [ "$1" = frozen ]; then
        echo "videotestsrc num-buffers=1 pattern=$2 ! $caps,width=$3,height=$4 ! imagefreeze num-buffers=$5"
    else
        echo "videotestsrc is-live=false num-buffers=$5 pattern=$2 ! $caps,width=$3,height=$4"
    fi
}

# pipeline <kind> <frames> <mixer with its element properties> <pad properties>
pipeline() {
    local kind="$1" n="$2" mixer="$3" pads="$4"
    echo "$mixer name=mix $pads ! capsfilter name=out caps=video/x-raw,format=BGRx,width=$width,height=$height !" \
        "fakesink sync=false" \
        "$(source_of "$kind" smpte75 "$width" "$height" "$n") ! queue ! mix.sink_0" \
        "$(source_of "$kind" colors "$qw" "$qh" "$n") ! queue ! mix.sink_1" \
        "$(source_of "$kind" checkers-8 "$qw" "$qh" "$n") ! queue ! mix.sink_2" \
        "$(source_of "$kind" smpte75 "$qw" "$qh" "$n") ! queue ! mix.sink_3"
}

# The same sources, each into a fakesink: what the inputs cost without a mixer.
sources_only() {
    local kind="$1" n="$2"
    echo "$(source_of "$kind" smpte75 "$width" "$height" "$n") ! queue ! fakesink sync=false" \
        "$(source_of "$kind" colors "$qw" "$qh" "$n") ! queue ! fakesink sync=false" \
        "$(source_of "$kind" checkers-8 "$qw" "$qh" "$n") ! queue ! fakesink sync=false" \
        "$(source_of "$kind" smpte75 "$qw" "$qh" "$n") ! queue ! fakesink sync=false"
}

pads2d="sink_1::xpos=40 sink_1::ypos=40 \
sink_2::xpos=$((width - qw - 40)) sink_2::ypos=40 sink_2::alpha=0.7 \
sink_3::xpos=$((width / 2 - qw / 2)) sink_3::ypos=$((height - qh - 40))"
turned="sink_1::rotation-y=0.5 sink_1::translation-z=0.3 sink_2::rotation-x=0.4 sink_2::translation-z=0.3 \
sink_3::rotation-z=0.3 sink_3::rotation-y=-0.4 sink_3::translation-z=0.2"
pads3d="$pads2d $turned sink_0::depth-test=false"
pads3d_deep="$pads2d $turned sink_0::translation-z=1 sink_0::scale-x=2 sink_0::scale-y=2"
pads3d_deep_flat="$pads3d_deep sink_0::depth-test=false sink_1::depth-test=false sink_2::depth-test=false \
sink_3::depth-test=false"

# mixer <element> <one|all>: the element with its thread setting.
mixer() {
    local threads=1
    [ "$2" = all ] && threads=0
    case "$1" in
        compositor) echo "compositor background=black max-threads=$threads" ;;
        orvalenmix) echo "orvalenmix logo=false threads=$threads" ;;
    esac
}

# seconds <one|all> <pipeline text>: the pipeline's running time, PLAYING to EOS.
seconds() {
    local prefix=() out
    [ "$1" = one ] && prefix=(taskset -c "$core")
    # shellcheck disable=SC2086
    out=$("${prefix[@]}" gst-launch-1.0 $2 2>&1) || {
        echo "bench: a pipeline failed: $out" >&2
        exit 1
    }
    # "Execution ended after 0:00:01.234567890"
    echo "$out" | sed -n 's/.*Execution ended after \([0-9]*\):\([0-9]*\):\([0-9.]*\).*/\1 \2 \3/p' |
        awk '{ printf "%.4f\n", $1 * 3600 + $2 * 60 + $3 }'
}

# What each element negotiated on its pads (the caps events its sink pads and the capsfilter after
# it received) and what its debug log says about converting its inputs.
negotiation() {
    local element="$1" text log
    text="$(pipeline frozen 10 "$(mixer "$element" all)" "$pads2d")"
    # shellcheck disable=SC2086
    log=$(GST_DEBUG="videoaggregator:5,GST_EVENT:5" GST_DEBUG_NO_COLOR=1 gst-launch-1.0 $text 2>&1)
    echo "$element negotiated:"
    echo "$log" | grep "have event type caps" |
        sed -n 's/.*<\(mix:[a-z_0-9]*\|out:sink\)> have event type caps.*format\\=\\(string\\)\([A-Za-z0-9]*\)\\,\\ width\\=\\(int\\)\([0-9]*\)\\,\\ height\\=\\(int\\)\([0-9]*\).*/  \1 \2 \3x\4/p' |
        sed 's/out:sink/output/' | sort -u
    local need not
    need=$(echo "$log" | grep -c "will need conversion\|converting from\|Converting" || true)
    not=$(echo "$log" | grep -c "will not need conversion" || true)
    echo "  the aggregator's log: $not pads without conversion, $need pads converted"
    if echo "$log" | grep -q "videoconvert\|GstVideoConvert"; then echo "  a videoconvert element was inserted"; fi
}

load() {
    cut -d' ' -f1-3 /proc/loadavg
}

echo "orvalenmix against compositor: $frames frames of ${width}x$height BGRx, 4 inputs; one core: core $core"
echo "load averages (1, 5, 15 min) before: $(load); $(nproc) cores"
negotiation compositor
negotiation orvalenmix
echo "  (orvalenmix copies each new input buffer into its layer texture itself: for BGRx a copy)"

for kind in $sources; do
    for cores in one all; do
        echo
        echo "inputs: $kind, $cores core(s)"
        printf '  %-5s %9s %10s %9s %9s %9s %9s | %7s %7s %7s %7s\n' round sources compositor "2D" "3D" \
            deep "deep, no" "2D/comp" "3D/2D" "deep/2D" "no/2D"
        for round in $(seq "$runs"); do
            ts=$(seconds "$cores" "$(sources_only "$kind" "$frames")")
            tc=$(seconds "$cores" "$(pipeline "$kind" "$frames" "$(mixer compositor "$cores")" "$pads2d")")
            t2=$(seconds "$cores" "$(pipeline "$kind" "$frames" "$(mixer orvalenmix "$cores")" "$pads2d")")
            t3=$(seconds "$cores" "$(pipeline "$kind" "$frames" "$(mixer orvalenmix "$cores")" "$pads3d")")
            td=$(seconds "$cores" "$(pipeline "$kind" "$frames" "$(mixer orvalenmix "$cores")" "$pads3d_deep")")
            tf=$(seconds "$cores" "$(pipeline "$kind" "$frames" "$(mixer orvalenmix "$cores")" "$pads3d_deep_flat")")
            # Speed ratios: above 1, the first is faster.
            printf '  %-5s %7.3f s %8.3f s %7.3f s %7.3f s %7.3f s %7.3f s | %7.2f %7.2f %7.2f %7.2f\n' "$round" \
                "$ts" "$tc" "$t2" "$t3" "$td" "$tf" "$(echo "$tc / $t2" | bc -l)" "$(echo "$t2 / $t3" | bc -l)" \
                "$(echo "$t2 / $td" | bc -l)" "$(echo "$t2 / $tf" | bc -l)"
        done
    done
done
echo
echo "times: the sources alone, then compositor's 2D scene and orvalenmix's 2D, 3D, deep and deep"
echo "without the depth test; ratios are speeds (above 1: the first is faster): orvalenmix's 2D scene"
echo "against compositor's, then each of orvalenmix's 3D scenes against its own 2D scene"
echo "load averages after: $(load)"
