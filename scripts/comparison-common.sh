# Shared by the comparison scripts (speed.sh, scaling.sh); sourced, not run. The caller sets ROOT
# and NAME (the prefix of its messages) before sourcing it.

# Installs what the comparison needs beside the build: ffmpeg, taskset, bc and GStreamer with its
# compositor and decoders (not a build dependency, so only here).
comparison_install_peers() {
    local need=()
    command -v ffmpeg >/dev/null || need+=(ffmpeg)
    command -v taskset >/dev/null || need+=(util-linux)
    command -v bc >/dev/null || need+=(bc)
    command -v gst-launch-1.0 >/dev/null || need+=(gstreamer1.0-tools)
    local pkg
    for pkg in gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav; do
        dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
    done
    if [ "${#need[@]}" -gt 0 ]; then
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo"
        $sudo apt-get install -y -q "${need[@]}"
    fi
}

# Sets MIX to build/tools/orvalen-mix, building it first when it is missing (extra arguments go
# to cmake's configuration, e.g. -DCMAKE_BUILD_TYPE=Release).
comparison_build_mix() {
    MIX="$ROOT/build/tools/orvalen-mix"
    if [ ! -x "$MIX" ]; then
        cmake -S "$ROOT" -B "$ROOT/build" -G Ninja "$@" >/dev/null
        cmake --build "$ROOT/build" --target orvalen-mix
    fi
}

# Sets WORK to the folder given (kept, so that its clips are made once), or to a scratch folder
# removed at exit.
comparison_work_dir() {
    WORK="${1:-}"
    if [ -z "$WORK" ]; then
        WORK="$(mktemp -d)"
        trap 'rm -rf "$WORK"' EXIT
    fi
    mkdir -p "$WORK"
}

# Seconds of wall-clock time the command takes; a failure ends the script with its messages.
timed() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>"$WORK/last.err" || { echo "$NAME: failed: $*" >&2; cat "$WORK/last.err" >&2; exit 1; }
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

# Rounds of each measurement: the machines these scripts run on are shared, and one run of a tool
# can take a third longer than the next for reasons of its neighbours'. Each tool runs this many
# times, its runs interleaved with the other tools', and its fastest counts
# (ORVALEN_COMPARISON_ROUNDS, default 3).
ROUNDS="${ORVALEN_COMPARISON_ROUNDS:-3}"
[[ "$ROUNDS" =~ ^[1-9][0-9]*$ ]] || { echo "$NAME: ORVALEN_COMPARISON_ROUNDS=$ROUNDS is not a count" >&2; exit 2; }

# The smaller of two times; an empty first one counts as none yet.
min_time() {
    if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi
}

# What a peer did, from its own log on standard input, indented for the report: the conversions
# FFmpeg's graph inserted by itself (-v verbose), or the raw-video format of each GStreamer
# element's pads (-v), so that a conversion shows as an element whose pads differ.
ffmpeg_inserted_conversions() {
    grep -E "auto-inserting|auto_scale[_0-9]* @ .*->" | sed -E 's/^\[[^]]*\] //; s/^/    /' || true
}
gstreamer_pad_formats() {
    grep "caps = video/x-raw" | grep -v -e GstProxyPad -e capsfilter |
        sed -E 's#^/GstPipeline:pipeline0/##; s#: caps = .*format=\(string\)([A-Za-z0-9_]+).*#: \1#' | sort -u |
        sed 's/^/    /' || true
}

# The scaling quality every side uses, the same on all of them (ORVALEN_COMPARISON_SCALING):
# nearest (default): orvalen-mix filter=nearest, FFmpeg's scale flags=neighbor, GStreamer's
# compositor pads with the nearest resampler; filtered: orvalen-mix filter=filtered (reduced
# levels, then bilinear), FFmpeg flags=bilinear and GStreamer's linear resampler, each of which
# widens its filter to the reduction as it scales down.
SCALING="${ORVALEN_COMPARISON_SCALING:-nearest}"
case "$SCALING" in
nearest) MIX_FILTER=nearest FFMPEG_FLAGS=neighbor GST_RESAMPLER=nearest ;;
filtered) MIX_FILTER=filtered FFMPEG_FLAGS=bilinear GST_RESAMPLER=linear ;;
*)
    echo "$NAME: ORVALEN_COMPARISON_SCALING=$SCALING: use nearest or filtered" >&2
    exit 2
    ;;
esac
GST_SCALING="converter-config=\"video-converter-config,GstVideoConverter.resampler-method=(GstVideoResamplerMethod)$GST_RESAMPLER\""

# The eight 1920 x 1080 30 fps x264 clips of FFmpeg's test sources that the input-count scripts
# repeat (light colour bars and patterns, heavy automata and fractals), made once in WORK as
# PREFIX_SECONDSs_K.mp4; sets EIGHT_CLIPS to their paths.
comparison_eight_clips() { # prefix seconds
    local size=1920x1080 i clip
    local sources=("smptehdbars=size=$size" "testsrc=size=$size" "testsrc2=size=$size" "yuvtestsrc=size=$size"
        "gradients=size=$size:speed=0.05" "cellauto=size=$size:rule=30" "life=size=$size:ratio=0.3:mold=10"
        "mandelbrot=size=$size")
    EIGHT_CLIPS=()
    for ((i = 0; i < ${#sources[@]}; ++i)); do
        clip="$WORK/$1_$2s_$i.mp4"
        EIGHT_CLIPS+=("$clip")
        [ -f "$clip" ] && continue
        echo "$NAME: making clip $((i + 1)) of ${#sources[@]}" >&2
        ffmpeg -v error -y -f lavfi -i "${sources[$i]}:rate=30" -t "$2" -pix_fmt yuv420p \
            -c:v libx264 -preset medium "$clip"
    done
}
