#!/usr/bin/env bash
# A long campaign: runs every fuzz target (or those named) until it has
# executed RUNS inputs under the trace streams of RES_MGR_FUZZ_STREAMS,
# spread over WORKERS processes that share one growing corpus per target,
# and prints the executions and findings per target.
#
#   RES_MGR_FUZZ_STREAMS=default fuzz/campaign.sh 100000000 [WORKERS] [BUILD_DIR] [target...]
#   RES_MGR_FUZZ_STREAMS=capture fuzz/campaign.sh 10000000
#
# Each target's corpus, worker logs and findings (crash, leak, timeout
# inputs) are kept in BUILD_DIR/campaign/<target>/, or under the folder
# RES_MGR_FUZZ_CAMPAIGN_DIR names: nothing is written into the source tree.
set -uo pipefail
runs=${1:?usage: fuzz/campaign.sh RUNS [WORKERS] [BUILD_DIR] [target...]}
workers=${2:-8}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${3:-$root/build/fuzz}" && pwd)
shift $(($# < 3 ? $# : 3))
wanted=" $* "
# shellcheck source=fuzz/targets.sh
source "$root/fuzz/targets.sh"
out=${RES_MGR_FUZZ_CAMPAIGN_DIR:-$build/campaign}
per_worker=$(((runs + workers - 1) / workers))

status=0
for target in "${fuzz_targets[@]}"; do
    read -r name binary seeds <<<"$target"
    [ "$wanted" = "  " ] || [[ "$wanted" == *" $name "* ]] || continue
    binary="$build/$binary"
    [ -x "$binary" ] || { echo "missing fuzz target: $binary"; exit 1; }
    mkdir -p "$out/$name/corpus" "$out/$name/findings"
    cp -n "$root/$seeds"/* "$out/$name/corpus/" 2>/dev/null
    start=$(date +%s)
    pids=()
    for ((w = 0; w < workers; ++w)); do
        "$binary" -runs="$per_worker" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
            -artifact_prefix="$out/$name/findings/" "$out/$name/corpus" \
            >"$out/$name/worker-$w.log" 2>&1 &
        pids+=($!)
    done
    failed=0
    for pid in "${pids[@]}"; do
        wait "$pid" || failed=$((failed + 1))
    done
    executed=$(cat "$out/$name"/worker-*.log |
        grep -o 'stat::number_of_executed_units: [0-9]*' | awk '{n += $2} END {print n + 0}')
    findings=$(find "$out/$name/findings" -type f | wc -l)
    printf '%-28s %12d executions in %5d s, %d findings, %d workers failed\n' "$name" \
        "$executed" $(($(date +%s) - start)) "$findings" "$failed"
    if [ "$findings" -ne 0 ] || [ "$failed" -ne 0 ]; then
        status=1
    fi
done
exit $status
