#!/bin/bash
# signal_test.sh LUMIDEX_ON_TREE — each of SIGTERM, SIGHUP and SIGINT, sent to
# Lumidex while an indexing run is under way, ends the program at once and
# cleanly: exit status 0, the run stopped, no scratch file left and no index
# put in place. Every wait is bounded.
set -euo pipefail

lumidex=$1
work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [ -s "$work/lumidex.log" ] && tail -n 20 "$work/lumidex.log" >&2
    exit 1
}

scratch_files() { find "$work/data" -name 'Lum*.tmp' 2>/dev/null | wc -l; }

mkdir -p "$work/tree/docs" "$work/data"
: >"$work/tree/docs/needle.txt"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen

for signal in TERM HUP INT; do
    # Each run is held for three seconds once its scratch file is made; the
    # window waits for its run as it ends, so it ends once the hold is over.
    "$lumidex" "$work/tree" 3000 >"$work/lumidex.log" 2>&1 &
    pid=$!
    for (( i = 0; i < 100; i++ )); do
        [ "$(scratch_files)" -eq 1 ] && break
        sleep 0.1
    done
    [ "$(scratch_files)" -eq 1 ] || fail "no run under way"

    kill -"$signal" "$pid"
    for (( i = 0; i < 100; i++ )); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "SIG$signal did not end Lumidex"
    status=0
    wait "$pid" || status=$?
    pid=
    [ "$status" -eq 0 ] || fail "SIG$signal: exit status $status"
    [ "$(scratch_files)" -eq 0 ] || fail "SIG$signal left a scratch file"
    [ ! -e "$work/data/Lumidex/Lumidex.db" ] || fail "SIG$signal let the stopped run put its index in place"
done
echo "PASS"
