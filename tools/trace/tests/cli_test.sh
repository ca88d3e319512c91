#!/bin/sh
# res-mgr-trace from the command line: its exit statuses, its errors for
# what is no trace, its text and JSON on a trace the library wrote.
#   cli_test.sh RES_MGR_TRACE CASES EXPECTED [EMULATOR]
set -eu
program=$1
cases=$2
expected=$3
emulator=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The tool, through the emulator of a cross build.
tool() {
    # shellcheck disable=SC2086  # the emulator is a command and its options
    $emulator "$program" "$@"
}

# status COMMAND...: the exit status, the output kept in $work/out and $work/err.
status() { set +e; "$@" >"$work/out" 2>"$work/err"; s=$?; set -e; echo "$s"; }

[ "$(status tool --help)" = 0 ] && grep -q '^Usage: res-mgr-trace' "$work/out" ||
    fail "--help"
[ "$(status tool --version)" = 0 ] && grep -q '^res-mgr-trace [0-9]' "$work/out" ||
    fail "--version"
[ "$(status tool)" = 2 ] && grep -q 'no trace file given' "$work/err" || fail "no file"
[ "$(status tool --no-such-option x)" = 2 ] || fail "an unknown option"
[ "$(status tool "$work/absent")" = 3 ] && grep -q 'cannot open' "$work/err" ||
    fail "a missing file"

: >"$work/empty"
[ "$(status tool "$work/empty")" = 3 ] && grep -q 'not a trace: the file is empty' "$work/err" ||
    fail "an empty file"
[ "$(status tool "$program")" = 3 ] && grep -q 'not a trace: the file holds binary data' "$work/err" ||
    fail "a binary file"
head -c 1048576 /dev/zero | tr '\0' 'a' >"$work/long"
[ "$(status tool "$work/long")" = 3 ] && grep -q 'no line in its first 65536 bytes' "$work/err" ||
    fail "a 1 MiB line of text"

# A trace the library wrote: every call, message and count, as expected.
trace=$cases/000000_XEQ_00000_04242
[ "$(status tool "$trace")" = 0 ] || fail "the sample trace: $(cat "$work/err")"
sed "s#^trace .*(process#trace TRACE (process#" "$work/out" >"$work/got"
sed "s#^trace .*(process#trace TRACE (process#" "$expected/sample.txt" >"$work/want"
diff -u "$work/want" "$work/got" || fail "the sample trace's text"

# The folder it lies in: the same, the process id read from the name.
mkdir "$work/folder"
cp "$trace" "$work/folder/"
[ "$(status tool --counts "$work/folder")" = 0 ] && grep -q '(process 4242)' "$work/out" ||
    fail "a folder"

# Cut inside its last line: read, but not all rebuilt.
head -c -3 "$trace" >"$work/cut"
[ "$(status tool "$work/cut")" = 1 ] && grep -q 'unclaimed: lines 106-106: the line is cut' "$work/out" ||
    fail "a cut trace"

# JSON Lines: every line an object; the messages' bytes as the library was given them.
[ "$(status tool --json "$trace")" = 0 ] || fail "--json"
python3 - "$work/out" <<'PY' || fail "--json output"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1])]
messages = [e for e in events if e["event"] == "message"]
assert [m["length"] for m in messages] == [87, 79, 47], messages
assert messages[0]["bytes"].startswith("010a020b030d4e5f01"), messages[0]
assert messages[0]["decoded"]["kind"] == "alloc-with-value reply"
assert messages[2]["prefix"] and messages[2]["verdict"] == "refused"
counts = [e for e in events if e["event"] == "counts"][0]
assert counts["operations"]["res_mgr_free_resource_with_value_dissect_reply"] == {"entered": 2, "left": 0}
PY
echo "cli: ok"
