#!/usr/bin/env bash
# Renders one orvalen-mix run as N parts on a cluster and joins them into the file one machine
# would write: the same decoded frames and samples (see README, "Rendering a long mix on a
# cluster").
#
#   scripts/slurm-render.sh submit --parts N --work DIR -o OUT [--sbatch "OPTIONS"] -- MIX-OPTIONS...
#       Writes the job's settings into DIR, submits a Slurm array job of N tasks (one part each)
#       and a stitch job that runs once every task has succeeded (--dependency=afterok), and
#       prints the two job ids. OUT must be .avi, .mkv or .mp4; MIX-OPTIONS are orvalen-mix's (inputs,
#       layers, --duration ...), without -o, --range or --segment.
#   scripts/slurm-render.sh prepare --parts N --work DIR -o OUT -- MIX-OPTIONS...
#       Writes the job's settings into DIR and submits nothing: for another job engine (a
#       Kubernetes Indexed Job, see docs/k8s-indexed-job.yaml) that runs the tasks and the stitch.
#   scripts/slurm-render.sh task [K] --work DIR
#       Renders part K (else $SLURM_ARRAY_TASK_ID, else $JOB_COMPLETION_INDEX, as a Kubernetes
#       Indexed Job sets it) into DIR/part-K.EXT with its SHA-256 in DIR/part-K.sha256.
#   scripts/slurm-render.sh stitch --work DIR
#       Checks every part against its hash, writes DIR/manifest.sha256 and joins the parts into OUT.
#
# A task writes its part under a name of its own and renames it into place, then its hash the same
# way, so a part's name never shows a half-written file. A task killed midway leaves only its
# temporary file, which the stitch removes; a task run twice (a requeue, a duplicate) finds
# its part in place and checked and changes nothing. The render is deterministic, so any attempt
# on any machine gives the same bytes. The mix options are stored as a list of words (never
# evaluated by a shell), and the path of orvalen-mix is fixed at submission ($ORVALEN_MIX, else
# the one on PATH).
set -euo pipefail

die() {
    echo "slurm-render: $*" >&2
    exit 2
}

usage() {
    sed -n '2,26p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit 2
}

[ $# -ge 1 ] || usage
mode="$1"
shift

index=""
if [ "$mode" = "task" ] && [ $# -ge 1 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
    index="$1"
    shift
fi

work="" parts="" output="" sbatch_options=""
mix_args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --work) work="$2"; shift 2 ;;
        --parts) parts="$2"; shift 2 ;;
        -o) output="$2"; shift 2 ;;
        --sbatch) sbatch_options="$2"; shift 2 ;;
        --) shift; mix_args=("$@"); break ;;
        *) die "unknown option $1 (see --help)" ;;
    esac
done
[ -n "$work" ] || die "give --work DIR"

settings="$work/job.settings"
arguments="$work/mix.args"

# Reads the settings written at submission: N, OUT, the extension and orvalen-mix's path.
load_settings() {
    [ -f "$settings" ] || die "$work holds no job (no $settings)"
    # shellcheck disable=SC1090
    while IFS='=' read -r key value; do
        case "$key" in
            parts) parts="$value" ;;
            output) output="$value" ;;
            ext) ext="$value" ;;
            mix) mix="$value" ;;
        esac
    done <"$settings"
    mapfile -d '' -t mix_args <"$arguments"
}

# Writes a file by rename: the content from standard input goes to a name of its own first.
write_by_rename() {
    local target="$1" temp
    temp="$(mktemp "$(dirname "$target")/.$(basename "$target").XXXXXX")"
    cat >"$temp"
    mv -f "$temp" "$target"
}

part_checked() {
    local k="$1"
    [ -f "$work/part-$k.$ext" ] && [ -f "$work/part-$k.sha256" ] &&
        (cd "$work" && sha256sum --status -c "part-$k.sha256")
}

case "$mode" in
    submit | prepare)
        [[ "$parts" =~ ^[1-9][0-9]*$ ]] || die "give --parts N (1 or more)"
        [ -n "$output" ] || die "give -o OUT"
        ext="${output##*.}"
        [ "$ext" = avi ] || [ "$ext" = mkv ] || [ "$ext" = mp4 ] ||
            die "-o $output: parts are joined into .avi, .mkv or .mp4"
        [ ${#mix_args[@]} -gt 0 ] || die "give the mix's options after --"
        for a in "${mix_args[@]}"; do
            case "$a" in -o | --output | --range | --segment | --join) die "$a is set by the script" ;; esac
        done
        mix="${ORVALEN_MIX:-$(command -v orvalen-mix || true)}"
        [ -x "$mix" ] || die "orvalen-mix not found: put it on PATH or set ORVALEN_MIX"
        mix="$(realpath "$mix")"
        mkdir -p "$work"
        work="$(realpath "$work")"
        output="$(realpath -m "$output")"
        printf '%s\0' "${mix_args[@]}" | write_by_rename "$arguments"
        printf 'parts=%s\noutput=%s\next=%s\nmix=%s\n' "$parts" "$output" "$ext" "$mix" |
            write_by_rename "$settings"
        if [ "$mode" = prepare ]; then
            echo "slurm-render: $work holds the job's settings for $parts parts"
            exit 0
        fi
        script="$(realpath "${BASH_SOURCE[0]}")"
        read -r -a extra <<<"$sbatch_options"
        array_id="$(sbatch --parsable --requeue "${extra[@]}" --array="0-$((parts - 1))" \
            --job-name=orvalen-part --output="$work/part-%a.log" \
            --wrap="$(printf '%q ' "$script" task --work "$work")")"
        array_id="${array_id%%;*}"
        stitch_id="$(sbatch --parsable "${extra[@]}" --dependency="afterok:$array_id" \
            --job-name=orvalen-stitch --output="$work/stitch.log" \
            --wrap="$(printf '%q ' "$script" stitch --work "$work")")"
        echo "array=${array_id} stitch=${stitch_id%%;*}"
        ;;
    task)
        load_settings
        [ -n "$index" ] || index="${SLURM_ARRAY_TASK_ID:-${JOB_COMPLETION_INDEX:-}}"
        [[ "$index" =~ ^[0-9]+$ ]] && [ "$index" -lt "$parts" ] || die "no part index (0 to $((parts - 1)))"
        if part_checked "$index"; then
            echo "slurm-render: part $index is in place and checked; nothing to do"
            exit 0
        fi
        temp="$(mktemp "$work/.part-$index.XXXXXX.$ext")"
        trap 'rm -f "$temp"' EXIT
        "$mix" -y -q "${mix_args[@]}" --segment "$index/$parts" -o "$temp"
        hash="$(sha256sum "$temp" | cut -d' ' -f1)"
        mv -f "$temp" "$work/part-$index.$ext"
        trap - EXIT
        printf '%s  part-%s.%s\n' "$hash" "$index" "$ext" | write_by_rename "$work/part-$index.sha256"
        ;;
    stitch)
        load_settings
        files=()
        for ((k = 0; k < parts; k++)); do
            part_checked "$k" || die "part $k is missing or does not match its hash"
            files+=("$work/part-$k.$ext")
        done
        (cd "$work" && cat $(for ((k = 0; k < parts; k++)); do echo "part-$k.sha256"; done)) |
            write_by_rename "$work/manifest.sha256"
        "$mix" -y --join "$output" "${files[@]}"
        # What killed attempts left behind: every task has succeeded, so none is being written.
        rm -f "$work"/.part-* "$work"/..part-*
        echo "slurm-render: joined $parts parts into $output"
        ;;
    -h | --help) usage ;;
    *) die "unknown mode $mode (submit, prepare, task or stitch)" ;;
esac
