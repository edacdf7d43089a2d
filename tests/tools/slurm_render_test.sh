#!/usr/bin/env bash
# scripts/slurm-render.sh on a real Slurm: a one-machine cluster started in a temporary folder
# (munged with a key made here, slurmctld and slurmd on ports of 127.0.0.1) renders a 20 s mix of
# three inputs with audio, keyframes and a still as a 4-task array job and a stitch job; the
# joined file must decode to the frames and samples of the one-machine render. Then again with one
# task killed mid-run and requeued, and with a task run a second time after the stitch; and into
# .mp4, whose joined frames must be those of the one-machine .mp4.
# Exit 77 (skipped) when Slurm or munge is not installed or the cluster cannot start; the daemons
# are stopped by their process ids whatever happens.
#   slurm_render_test.sh ORVALEN-MIX SLURM-RENDER-SCRIPT
set -euo pipefail

MIX="$1"
RENDER="$2"
skip() {
    echo "SKIPPED: $*"
    exit 77
}
for program in munged slurmctld slurmd sbatch scontrol ffmpeg; do
    command -v "$program" >/dev/null 2>&1 || skip "$program is not installed (scripts/install-deps.sh --slurm)"
done
[ "$(id -u)" -eq 0 ] || skip "a one-machine cluster runs its jobs as root here"

T="$(mktemp -d /tmp/orvalen-slurm.XXXXXX)"
# shellcheck source=../../scripts/slurm-local-cluster.sh
. "$(dirname "$RENDER")/slurm-local-cluster.sh"
cleanup() {
    slurm_local_stop
    rm -rf "$T"
}
trap cleanup EXIT
slurm_local_start "$T" $(($(nproc) < 8 ? $(nproc) : 8)) || skip "the one-machine cluster did not start"

# The mix: a 25 frames a second clip with audio, a faster FFV1 layer, a still, keyframes.
ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=25:duration=20 -f lavfi -i sine=frequency=330:duration=20 \
    -c:v libx264 -g 50 -bf 2 -pix_fmt yuv420p -c:a aac "$T/a.mp4"
ffmpeg -v error -y -f lavfi -i mandelbrot=size=320x180:rate=30 -t 20 -c:v ffv1 "$T/b.mkv"
ffmpeg -v error -y -f lavfi -i testsrc=size=200x150 -frames:v 1 "$T/c.png"
args=(-i "$T/a.mp4" -i "$T/b.mkv" -i "$T/c.png" --layer 1:scale=0.4,0.4:translate=0.3,0.3,0
    --layer 2:scale=0.3,0.3:translate=-0.3,-0.3,0 --at 10 --layer 1:rotate=0,0,1.5:alpha=0.5 --threads 2)
"$MIX" -y -q "${args[@]}" -o "$T/whole.avi"

frames() { ffmpeg -v error -i "$1" -map 0:v -f framemd5 - | grep -v '^#' | cut -d, -f6; }
samples() { ffmpeg -v error -i "$1" -map 0:a -f s16le - | sha256sum | cut -d' ' -f1; }
# The joined file against the one-machine render: its frames against REFERENCE's (whole.avi
# unless given), its samples against whole.avi's.
same_as_whole() {
    local what="$1" file="$2" reference="${3:-$T/whole.avi}"
    [ -f "$file" ] || { echo "FAIL: $what: no joined file"; return 1; }
    if ! diff -q <(frames "$reference") <(frames "$file") >/dev/null; then
        echo "FAIL: $what: the joined frames differ from the one-machine render"
        return 1
    fi
    if [ "$(samples "$T/whole.avi")" != "$(samples "$file")" ]; then
        echo "FAIL: $what: the joined samples differ from the one-machine render"
        return 1
    fi
    echo "ok: $what: the same frames ($(frames "$file" | wc -l)) and samples as the one-machine render"
}

status=0
# 1. Four tasks and the stitch.
ORVALEN_MIX="$MIX" "$RENDER" submit --parts 4 --work "$T/run1" -o "$T/run1/joined.avi" -- "${args[@]}" >"$T/ids1"
stitch="$(sed -n 's/.*stitch=\([0-9]*\).*/\1/p' "$T/ids1")"
slurm_wait_for_job "$stitch" "$T/run1" && same_as_whole "4-task array" "$T/run1/joined.avi" || status=1

# A task run again once its part is in place changes nothing.
before="$(stat -c '%i %Y' "$T/run1/part-2.avi")"
"$RENDER" task 2 --work "$T/run1" >/dev/null
[ "$before" = "$(stat -c '%i %Y' "$T/run1/part-2.avi")" ] && echo "ok: a task run twice left its part alone" ||
    { echo "FAIL: a task run twice rewrote its part"; status=1; }

# 2. The same into .mp4: H.264 parts on the key frames, audio without loss in ALAC.
"$MIX" -y -q "${args[@]}" -o "$T/whole.mp4"
ORVALEN_MIX="$MIX" "$RENDER" submit --parts 4 --work "$T/mp4" -o "$T/mp4/joined.mp4" -- "${args[@]}" >"$T/ids-mp4"
stitch="$(sed -n 's/.*stitch=\([0-9]*\).*/\1/p' "$T/ids-mp4")"
slurm_wait_for_job "$stitch" "$T/mp4" && same_as_whole ".mp4 array" "$T/mp4/joined.mp4" "$T/whole.mp4" || status=1

# 3. One task killed mid-run (a requeue ends it and runs it again): the parts and the join are the same.
ORVALEN_MIX="$MIX" "$RENDER" submit --parts 4 --work "$T/run2" -o "$T/run2/joined.avi" -- "${args[@]}" >"$T/ids2"
array="$(sed -n 's/.*array=\([0-9]*\).*/\1/p' "$T/ids2")"
stitch="$(sed -n 's/.*stitch=\([0-9]*\).*/\1/p' "$T/ids2")"
killed=0
# Up to 2 minutes for the task to start (it may wait behind the others on a loaded machine).
for _ in $(seq 2400); do
    if [ "$(slurm_job_state "${array}_1")" = RUNNING ] && compgen -G "$T/run2/.part-1.*" >/dev/null; then
        # A requeued job waits a while before it may start again; here it may start at once.
        scontrol requeue "${array}_1" && killed=1
        for _ in $(seq 100); do
            if [ "$(slurm_job_state "${array}_1")" = PENDING ]; then
                scontrol update JobId="${array}_1" StartTime=now >/dev/null 2>&1 || true
                squeue -h -j "${array}_1" -o '%r' 2>/dev/null | grep -q BeginTime || break
            fi
            sleep 0.1
        done
        break
    fi
    [ -f "$T/run2/part-1.avi" ] && break
    sleep 0.05
done
if [ "$killed" -eq 1 ]; then
    echo "task 1 was killed mid-run and requeued"
    slurm_wait_for_job "$stitch" "$T/run2" && same_as_whole "array with a requeued task" "$T/run2/joined.avi" || status=1
    cmp -s "$T/run1/part-1.avi" "$T/run2/part-1.avi" && echo "ok: the requeued part is the same bytes" ||
        { echo "FAIL: the requeued part differs"; status=1; }
    if compgen -G "$T/run2/.part-*" >/dev/null; then
        echo "FAIL: a temporary part was left behind"
        status=1
    fi
else
    echo "FAIL: task 1 could not be caught running"
    status=1
fi
exit "$status"
