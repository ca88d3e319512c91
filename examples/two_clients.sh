#!/bin/sh
# Runs two_clients against a daemon of its own:
#   two_clients.sh [RES_MGR_SIM [TWO_CLIENTS]]
# the paths of res-mgr-sim and of two_clients. Without them it takes those
# of the build tree it is run in, else of the newest build under this
# source tree's build/, else res-mgr-sim from PATH. TWO_CLIENTS_CONF names
# another configuration than two_clients.conf.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

# find NAME PATH_IN_A_BUILD_TREE: the first of ./PATH, the newest
# build/*/PATH, NAME on PATH.
find_program() {
    if [ -x "./$2" ]; then
        echo "./$2"
        return
    fi
    newest=$(ls -t "$here"/../build/*/"$2" 2>/dev/null | head -n 1)
    if [ -n "$newest" ]; then
        echo "$newest"
        return
    fi
    command -v "$1" || { echo "two_clients.sh: no $1 found; give its path" >&2; exit 2; }
}
sim=${1:-$(find_program res-mgr-sim sim/res-mgr-sim)}
clients=${2:-$(find_program res_mgr_example_two_clients examples/res_mgr_example_two_clients)}
config=${TWO_CLIENTS_CONF:-$here/two_clients.conf}
dir=$(mktemp -d)
trap 'kill "$daemon" 2>/dev/null || true; rm -rf "$dir"' EXIT

# 1. Start the daemon on a socket of our own; it says when it listens.
"$sim" --socket "$dir/rm.sock" --config "$config" >"$dir/out" &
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
