# A one-machine Slurm cluster in a folder of its own, for the tests and the timings: munged with
# a key made here, slurmctld and slurmd on free ports of 127.0.0.1, jobs run as root. Sourced:
#   slurm_local_start DIR CPUS   starts it (SLURM_CONF exported); 1 when it does not come up
#   slurm_local_stop             stops the daemons by their process ids and waits for them
#   slurm_job_state ID           the job's state (RUNNING, COMPLETED ...)
#   slurm_wait_for_job ID LOGDIR polls until the job has ended (up to 10 minutes): 0 when it completed
# Needs munged, slurmctld, slurmd, scontrol and python3 (for the free ports).

slurm_local_pids=()

slurm_local_stop() {
    local pid
    for pid in "${slurm_local_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${slurm_local_pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    done
    slurm_local_pids=()
}

slurm_free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

slurm_local_start() {
    local dir="$1" cpus="$2" ctld_port slurmd_port
    dd if=/dev/urandom of="$dir/munge.key" bs=1024 count=1 status=none
    chmod 0400 "$dir/munge.key"
    mkdir -p "$dir/munge" "$dir/state" "$dir/spool"
    chmod 0700 "$dir/munge"
    munged --force --foreground --key-file="$dir/munge.key" --socket="$dir/munge/munge.socket" \
        --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" --seed-file="$dir/munge/seed" \
        >"$dir/munge/munged.out" 2>&1 &
    slurm_local_pids+=($!)
    ctld_port="$(slurm_free_port)"
    slurmd_port="$(slurm_free_port)"
    cat >"$dir/slurm.conf" <<CONF
ClusterName=orvalentest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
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
NodeName=orvalen0 NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=main Nodes=orvalen0 Default=YES MaxTime=INFINITE State=UP
CONF
    export SLURM_CONF="$dir/slurm.conf"
    slurmctld -D -f "$SLURM_CONF" >"$dir/slurmctld.out" 2>&1 &
    slurm_local_pids+=($!)
    slurmd -D -N orvalen0 -f "$SLURM_CONF" >"$dir/slurmd.out" 2>&1 &
    slurm_local_pids+=($!)
    # Up to 30 s for the node to come up: longer on a loaded machine.
    for _ in $(seq 150); do
        if scontrol show node orvalen0 2>/dev/null | grep -q 'State=IDLE'; then
            echo "cluster up: slurmctld on 127.0.0.1:$ctld_port, slurmd on :$slurmd_port, $cpus CPUs"
            return 0
        fi
        sleep 0.2
    done
    tail -5 "$dir/slurmctld.log" "$dir/slurmd.log" 2>/dev/null || true
    return 1
}

slurm_job_state() { scontrol show job "$1" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p' | head -1; }

slurm_wait_for_job() {
    local id="$1" state
    for _ in $(seq 3000); do
        state="$(slurm_job_state "$id")"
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
