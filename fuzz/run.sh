#!/usr/bin/env bash
# Runs every fuzz target at once for SECONDS each, over a copy of its seed
# corpus, and fails if any target fails. Inputs that take longer than
# TIMEOUT seconds count as failures (-timeout), so a call that never
# returns shows up too. For every failure the log's tail and the input,
# in hex, are printed.
#
#   fuzz/run.sh [SECONDS] [BUILD_DIR]     defaults: 25, build/fuzz
#
# Environment: FUZZ_TIMEOUT (default 5), FUZZ_FLAGS (more libFuzzer flags).
set -uo pipefail
seconds=${1:-25}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${2:-$root/build/fuzz}" && pwd)
timeout=${FUZZ_TIMEOUT:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=fuzz/targets.sh
source "$root/fuzz/targets.sh"

declare -A pids
names=()
for target in "${fuzz_targets[@]}"; do
    read -r name binary corpus <<<"$target"
    binary="$build/$binary"
    [ -x "$binary" ] || { echo "missing fuzz target: $binary"; exit 1; }
    mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
    cp "$root/$corpus"/* "$work/$name/corpus/"
    # shellcheck disable=SC2086  # FUZZ_FLAGS is a list of flags
    "$binary" -max_total_time="$seconds" -timeout="$timeout" -print_final_stats=1 \
        -artifact_prefix="$work/$name/artifacts/" ${FUZZ_FLAGS:-} "$work/$name/corpus" \
        >"$work/$name/log" 2>&1 &
    pids[$name]=$!
    names+=("$name")
done

passed=0
failed=0
for name in "${names[@]}"; do
    wait "${pids[$name]}"
    status=$?
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$name/log" | grep -o '[0-9]*$')
    if [ "$status" -eq 0 ]; then
        passed=$((passed + 1))
        printf '%-28s ok, %s runs\n' "$name" "${runs:-?}"
        continue
    fi
    failed=$((failed + 1))
    printf '%-28s FAILED after %s runs\n' "$name" "${runs:-?}"
    tail -n 40 "$work/$name/log" | sed 's/^/    /'
    for artifact in "$work/$name/artifacts"/*; do
        [ -f "$artifact" ] || continue
        echo "    input $(basename "$artifact"), $(stat -c %s "$artifact") bytes:"
        od -An -v -tx1 "$artifact" | head -n 64 | sed 's/^/    /'
    done
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
