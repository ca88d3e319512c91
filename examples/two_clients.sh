#!/bin/sh
# Runs two_clients against a daemon of its own:
#   two_clients.sh [RES_MGR_SIM] [TWO_CLIENTS]
# (the paths of res-mgr-sim and of two_clients; by default the build tree's).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
sim=${1:-$here/../build/host/sim/res-mgr-sim}
clients=${2:-$here/../build/host/examples/res_mgr_example_two_clients}
dir=$(mktemp -d)
trap 'kill "$daemon" 2>/dev/null || true; rm -rf "$dir"' EXIT

# 1. Start the daemon on a socket of our own; it says when it listens.
"$sim" --socket "$dir/rm.sock" --config "$here/two_clients.conf" >"$dir/out" &
daemon=$!
while ! grep -q listening "$dir/out" 2>/dev/null; do
    kill -0 "$daemon" || exit 1
    sleep 0.05
done
cat "$dir/out"

# 2. Point the clients at it, and run them.
RES_MGR_SIM_SOCKET=$dir/rm.sock "$clients"

# 3. Stop it: SIGTERM shuts it down cleanly and removes the socket.
kill -TERM "$daemon"
wait "$daemon"
