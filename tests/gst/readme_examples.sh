#!/usr/bin/env bash
# Runs the README's orvalenmix pipelines as written: the sh block of the section "In GStreamer
# pipelines", in a scratch folder where build/ leads to the build tree and talk.mkv and
# camera.mkv are made with FFmpeg. The camera example runs only where /dev/video0 exists. Then
# checks the files the examples write with ffprobe.
#   readme_examples.sh <README.md> <build folder>
set -euo pipefail

readme="$1"
build="$(cd "$2" && pwd)"
work="$(mktemp -d)"
if [ -z "${KEEP_EXAMPLES:-}" ]; then trap 'rm -rf "$work"' EXIT; else echo "readme_examples: in $work"; fi

# The block, split into its examples at blank lines.
block="$(awk '/^## In GStreamer pipelines/ {in_section = 1; next}
              in_section && /^## / {exit}
              in_section && /^```sh$/ {in_block = 1; next}
              in_block && /^```$/ {exit}
              in_block {print}' "$readme")"
if [ -z "$block" ]; then
    echo "readme_examples: no sh block under 'In GStreamer pipelines' in $readme" >&2
    exit 1
fi
script="$work/examples.sh"
echo 'set -euo pipefail' >"$script"
skipped=0
while IFS= read -r -d '' example; do
    if grep -q v4l2src <<<"$example" && [ ! -e /dev/video0 ]; then
        skipped=$((skipped + 1))
        continue
    fi
    printf '%s\n\n' "$example" >>"$script"
done < <(awk 'BEGIN {RS = ""; ORS = "\0"} {print}' <<<"$block")
echo "readme_examples: $skipped example(s) need a camera and were skipped"

cd "$work"
ln -s "$build" build
export GST_REGISTRY="$work/registry.bin"
ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=30:duration=3 -c:v libvpx -b:v 1M talk.mkv
ffmpeg -v error -f lavfi -i mandelbrot=size=640x480:rate=25 -t 3 -c:v libvpx -b:v 1M camera.mkv
timeout 120 bash "$script"

frames() {
    ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames,width,height \
        -of csv=p=0 "$1"
}
# want: width,height,frames, where frames may be a list "a|b" of counts that are right.
check() {
    local file="$1" want="$2" got
    got="$(frames "$file")"
    if ! [[ "$got" =~ ^(${want})$ ]]; then
        echo "readme_examples: $file has width,height,frames $got, not $want" >&2
        exit 1
    fi
    echo "readme_examples: $file: $got"
}
# Matroska keeps times in milliseconds: the talk's last frame ends at 3.003 s, so the mix may
# make a 91st frame at 3.0 s.
check pip.mkv "640,360,90|640,360,91"
check turn.avi "640,360,90"
# The turned layer is in front: the middle of frame 45 is the ball pattern's (black or white,
# grey either way), not the bars' green.
rgb="$(ffmpeg -v error -i turn.avi -vf "select=eq(n\,45),crop=1:1:320:180" -frames:v 1 -f rawvideo -pix_fmt rgb24 - |
    od -An -tu1 | tr -s ' ')"
read -r r g b <<<"$rgb"
if [ $((r > g ? r - g : g - r)) -gt 16 ] || [ $((g > b ? g - b : b - g)) -gt 16 ]; then
    echo "readme_examples: turn.avi's middle is ($r, $g, $b), not the turned layer" >&2
    exit 1
fi
# The receiver keeps what arrived: most of the 150 frames (UDP on the loopback may drop a few).
got="$(frames received.mkv)"
n="${got##*,}"
if [ "${got%,*}" != "320,240" ] || [ "$n" -lt 100 ]; then
    echo "readme_examples: received.mkv has width,height,frames $got" >&2
    exit 1
fi
echo "readme_examples: received.mkv: $got"
# Over SRT likewise, though a stream cut short at its end still holds every frame before the cut.
got="$(frames received-srt.mkv)"
n="${got##*,}"
if [ "${got%,*}" != "320,240" ] || [ "$n" -lt 100 ]; then
    echo "readme_examples: received-srt.mkv has width,height,frames $got" >&2
    exit 1
fi
echo "readme_examples: received-srt.mkv: $got"
