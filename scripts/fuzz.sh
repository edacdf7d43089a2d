#!/usr/bin/env bash
# Runs every fuzz target of a libFuzzer tree for a bounded time each.
#   scripts/fuzz.sh BUILD_DIR [SECONDS]      (default 20 s a target)
# The tree is one configured with CC=clang CXX=clang++ -DORVALEN_FUZZ=ON (and usually
# -DORVALEN_SANITIZE=address,undefined). New inputs the fuzzer finds go to a scratch folder,
# never into the committed seed corpora; a failing input is kept under BUILD_DIR/fuzz-artifacts,
# and the script fails. Turn such an input into a regression by copying it to
# tests/fuzz/regressions/<target>/ once the fault is fixed.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:?usage: scripts/fuzz.sh BUILD_DIR [SECONDS]}"
SECONDS_EACH="${2:-20}"
TARGETS=(media_types_fuzzer control_fuzzer options_fuzzer control_commands_fuzzer file_reader_fuzzer
    avi_roundtrip_fuzzer registry_fuzzer)

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
artifacts="$BUILD/fuzz-artifacts"
mkdir -p "$artifacts"
# Huge allocations a damaged format asks for are answered with null, as in a release build.
export ASAN_OPTIONS="${ASAN_OPTIONS:-allocator_may_return_null=1}"
# A type may ask for frames at the device's size limit (8192 x 8192), whose staging frame,
# texture and output together legitimately pass 2 GB at their peak, which is what libFuzzer's RSS
# limit measures; a single allocation above 2 GB is still reported.
LIMITS=(-rss_limit_mb=8192 -malloc_limit_mb=2048)

failed=0
for target in "${TARGETS[@]}"; do
    program="$BUILD/tests/fuzz/$target"
    mkdir -p "$scratch/$target"
    seeds=("$ROOT/tests/fuzz/corpus/$target")
    [ -d "$ROOT/tests/fuzz/regressions/$target" ] && seeds+=("$ROOT/tests/fuzz/regressions/$target")
    echo "fuzz: $target for ${SECONDS_EACH}s"
    if ! TMPDIR="$scratch" "$program" -max_total_time="$SECONDS_EACH" -timeout=10 "${LIMITS[@]}" \
            -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
            "$scratch/$target" "${seeds[@]}" >"$scratch/$target.log" 2>&1; then
        echo "fuzz: $target FAILED; the input is in $artifacts" >&2
        grep -A30 -m1 -E "ERROR|runtime error|deadly signal|timeout" "$scratch/$target.log" >&2 || tail -30 "$scratch/$target.log" >&2
        failed=1
    else
        grep -E "stat::number_of_executed_units|Done " "$scratch/$target.log" | tail -1
    fi
done
exit "$failed"
