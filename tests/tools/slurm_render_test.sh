#!/usr/bin/env bash
# scripts/slurm-render.sh on a real Slurm: a one-machine cluster started in a temporary folder
# (munged with a key made here, slurmctld and slurmd on ports of 127.0.0.1) renders a 20 s mix of
# three inputs with audio, keyframes and a still as a 4-task array job and a stitch job; the
# joined file must decode to the frames and samples of the one-machine render. Then again with one
# task killed mid-run and requeued, and with a task run a second time after the stitch.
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
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    done
    rm -rf "$T"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# munge with a key of its own, on a socket in the folder.
dd if=/dev/urandom of="$T/munge.key" bs=1024 count=1 status=none
chmod 0400 "$T/munge.key"
mkdir -p "$T/munge"
chmod 0700 "$T/munge"
munged --force --foreground --key-file="$T/munge.key" --socket="$T/munge/munge.socket" \
    --pid-file="$T/munge/munged.pid" --log-file="$T/munge/munged.log" --seed-file="$T/munge/seed" \
    >"$T/munge/munged.out" 2>&1 &
pids+=($!)

ctld_port="$(free_port)"
slurmd_port="$(free_port)"
mkdir -p "$T/state" "$T/spool"
cores=$(($(nproc) < 8 ? $(nproc) : 8))
cat >"$T/slurm.conf" <<EOF
ClusterName=orvalentest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$T/munge/munge.socket
StateSaveLocation=$T/state
SlurmdSpoolDir=$T/spool
SlurmctldPidFile=$T/slurmctld.pid
SlurmdPidFile=$T/slurmd.pid
SlurmctldLogFile=$T/slurmctld.log
SlurmdLogFile=$T/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MpiDefault=none
MinJobAge=600
NodeName=orvalen0 NodeAddr=127.0.0.1 CPUs=$cores State=UNKNOWN
PartitionName=main Nodes=orvalen0 Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF="$T/slurm.conf"
slurmctld -D -f "$SLURM_CONF" >"$T/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -N orvalen0 -f "$SLURM_CONF" >"$T/slurmd.out" 2>&1 &
pids+=($!)
ready=0
for _ in $(seq 100); do
    if scontrol show node orvalen0 2>/dev/null | grep -q 'State=IDLE'; then
        ready=1
        break
    fi
    sleep 0.2
done
if [ "$ready" -ne 1 ]; then
    tail -5 "$T/slurmctld.log" "$T/slurmd.log" 2>/dev/null || true
    skip "the one-machine cluster did not start"
fi
echo "cluster up: slurmctld on 127.0.0.1:$ctld_port, slurmd on :$slurmd_port, $cores CPUs"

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
same_as_whole() {
    local what="$1" file="$2"
    [ -f "$file" ] || { echo "FAIL: $what: no joined file"; return 1; }
    if ! diff -q <(frames "$T/whole.avi") <(frames "$file") >/dev/null; then
        echo "FAIL: $what: the joined frames differ from the one-machine render"
        return 1
    fi
    if [ "$(samples "$T/whole.avi")" != "$(samples "$file")" ]; then
        echo "FAIL: $what: the joined samples differ from the one-machine render"
        return 1
    fi
    echo "ok: $what: the same frames ($(frames "$file" | wc -l)) and samples as the one-machine render"
}

job_state() { scontrol show job "$1" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p' | head -1; }
wait_for_job() {
    local id="$1" state
    for _ in $(seq 600); do
        state="$(job_state "$id")"
        case "$state" in
            COMPLETED) return 0 ;;
            FAILED | CANCELLED | TIMEOUT | NODE_FAIL | OUT_OF_MEMORY)
                echo "job $id ended $state"
                cat "$2"/*.log 2>/dev/null | tail -20
                return 1
                ;;
        esac
        sleep 0.2
    done
    echo "job $id did not end in time"
    squeue -a -o '%i %T %r' 2>/dev/null || true
    return 1
}

status=0
# 1. Four tasks and the stitch.
ORVALEN_MIX="$MIX" "$RENDER" submit --parts 4 --work "$T/run1" -o "$T/run1/joined.avi" -- "${args[@]}" >"$T/ids1"
stitch="$(sed -n 's/.*stitch=\([0-9]*\).*/\1/p' "$T/ids1")"
wait_for_job "$stitch" "$T/run1" && same_as_whole "4-task array" "$T/run1/joined.avi" || status=1

# A task run again once its part is in place changes nothing.
before="$(stat -c '%i %Y' "$T/run1/part-2.avi")"
"$RENDER" task 2 --work "$T/run1" >/dev/null
[ "$before" = "$(stat -c '%i %Y' "$T/run1/part-2.avi")" ] && echo "ok: a task run twice left its part alone" ||
    { echo "FAIL: a task run twice rewrote its part"; status=1; }

# 2. One task killed mid-run (a requeue ends it and runs it again): the parts and the join are the same.
ORVALEN_MIX="$MIX" "$RENDER" submit --parts 4 --work "$T/run2" -o "$T/run2/joined.avi" -- "${args[@]}" >"$T/ids2"
array="$(sed -n 's/.*array=\([0-9]*\).*/\1/p' "$T/ids2")"
stitch="$(sed -n 's/.*stitch=\([0-9]*\).*/\1/p' "$T/ids2")"
killed=0
for _ in $(seq 200); do
    if [ "$(job_state "${array}_1")" = RUNNING ] && compgen -G "$T/run2/.part-1.*" >/dev/null; then
        # A requeued job waits a while before it may start again; here it may start at once.
        scontrol requeue "${array}_1" && killed=1
        for _ in $(seq 100); do
            if [ "$(job_state "${array}_1")" = PENDING ]; then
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
    wait_for_job "$stitch" "$T/run2" && same_as_whole "array with a requeued task" "$T/run2/joined.avi" || status=1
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
