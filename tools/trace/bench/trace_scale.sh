#!/bin/sh
# res-mgr-trace over a large trace, side by side with wc -l over the same
# file, both on one core, the file read once before to warm the cache:
# prints both times, their ratio and res-mgr-trace's peak RSS, and fails
# when the ratio passes 10 or the peak 64 MiB. A benchmark, not a test.
#
#   trace_scale.sh RES_MGR_TRACE RES_MGR_TRACE_GEN [SIZE_MIB [DIR]]   (1024, /tmp)
set -eu
tool=$1
gen=$2
size=${3:-1024}
dir=$(mktemp -d "${4:-${TMPDIR:-/tmp}}/trace_scale.XXXXXX")
trap 'rm -rf "$dir"' EXIT
trace=$dir/000000_XEQ_00000_00001
"$gen" "$trace" "$size"
cat "$trace" >/dev/null
bytes=$(stat -c %s "$trace")
lines=$(wc -l <"$trace")
measure() {  # prints "seconds peak_kib" of the command, on core 0
    /usr/bin/time -f '%e %M' -o "$dir/time" taskset -c 0 "$@" >/dev/null
    cat "$dir/time"
}
best() {  # the best of three runs, by time
    for _ in 1 2 3; do measure "$@"; done | sort -n | head -n 1
}
set -- $(best wc -l "$trace")
wc_s=$1
set -- $(best "$tool" --counts --no-progress "$trace")
trace_s=$1
trace_kib=$2
awk -v b="$bytes" -v l="$lines" -v w="$wc_s" -v t="$trace_s" -v k="$trace_kib" 'BEGIN {
    ratio = (w > 0 ? t / w : 0)
    printf "trace of %.0f MiB, %d lines\n", b / 1048576, l
    printf "wc -l          %7.2f s  (%.0f MiB/s)\n", w, (w > 0 ? b / 1048576 / w : 0)
    printf "res-mgr-trace  %7.2f s  (%.0f MiB/s), peak RSS %.1f MiB\n", t, (t > 0 ? b / 1048576 / t : 0), k / 1024
    printf "ratio %.1f (at most 10), peak RSS at most 64 MiB: %s\n", ratio, (ratio <= 10 && k <= 65536) ? "ok" : "FAILED"
    exit (ratio <= 10 && k <= 65536) ? 0 : 1
}'
