#!/bin/bash
# with-xvfb.sh single_instance_test.sh LUMIDEX_ON_TREE
#
# One Lumidex per session: on a private session bus, a second start asks the
# running one to show its window and ends, `--show` does the same and starts
# Lumidex when none runs, `--hidden` leaves a running one as it is, a start
# from a launcher ends the launch feedback on X11 by itself; without a
# session bus every start runs on its own. Every wait is bounded.
set -euo pipefail

lumidex=$1
here=$(cd "$(dirname "$0")" && pwd)
id=com.zelsoftware.Lumidex

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    for log in "$work"/*.log; do
        [ -s "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
    done
    exit 1
}

wait_for() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$(( $(date +%s) + seconds ))
    until "$@" >/dev/null 2>&1; do
        [ "$(date +%s)" -lt "$deadline" ] || fail "$what"
        sleep 0.2
    done
}

mkdir -p "$work/tree/docs" "$work/data" "$work/tmp"
: >"$work/tree/docs/needle.txt"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" TMPDIR="$work/tmp" QT_QPA_PLATFORM=xcb
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION
[ -n "${DISPLAY:-}" ] || fail "no X server"

dbus-daemon --config-file="$here/session-bus.conf" --nofork --print-address=4 \
    4>"$work/bus" 2>"$work/dbus.log" &
pids+=($!)
wait_for 10 "the session bus did not start" test -s "$work/bus"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")

# The search windows shown, told from tray icons by their size.
windows() {
    local id
    for id in $(xdotool search --onlyvisible --name '^Lumidex$' 2>/dev/null); do
        xwininfo -id "$id" | awk '/Width:/ { exit !($2 > 100) }' && echo "$id"
    done
    return 0
}
window_count() { windows | wc -l; }
shown() { [ "$(window_count)" -eq "$1" ]; }
name_owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$id" | grep -q 'boolean true'
}
name_free() { ! name_owned; }
# start LOG ARGS... — a Lumidex in the background; its pid in $started.
start() {
    local log=$1
    shift
    "$lumidex" "$work/tree" "$@" >"$work/$log" 2>&1 &
    started=$!
    pids+=($started)
}
ended() { ! kill -0 "$1"; }
# run_to_end ARGS... — a start that must end by itself, successfully.
run_to_end() {
    start second.log "$@"
    local pid=$started
    wait_for 20 "a second start ($*) did not end" ended "$pid"
    wait "$pid" || fail "a second start ($*) failed"
}
hide() {
    xdotool windowfocus --sync "$1" key Escape
    wait_for 10 "Escape did not hide the window" shown 0
}

# The first start owns the name and shows its window.
start first.log
first=$started
wait_for 10 "the window did not show" shown 1
wait_for 10 "the first start does not own $id" name_owned
window=$(windows)

# A second start hands over and ends; the first shows its window again.
hide "$window"
run_to_end
wait_for 10 "the running Lumidex did not show its window" shown 1
[ "$(windows)" = "$window" ] || fail "another window showed"
kill -0 "$first" || fail "the first Lumidex ended"

# Started by a launcher, the second start ends the launcher's feedback on
# X11 itself, since it shows no window of its own.
xev -root -event property >"$work/xev.out" 2>&1 &
pids+=($!)
# xev listens once it reports a property of the test's own changing.
xev_listens() {
    xprop -root -f _LUMIDEX_TEST_PROBE 8s -set _LUMIDEX_TEST_PROBE ready
    grep -q _LUMIDEX_TEST_PROBE "$work/xev.out"
}
wait_for 10 "xev did not start listening" xev_listens
hide "$window"
DESKTOP_STARTUP_ID=lumidex-test_TIME0 run_to_end
wait_for 10 "the launch feedback was not ended" grep -q '(_NET_STARTUP_INFO_BEGIN)' "$work/xev.out"
wait_for 10 "the running Lumidex did not show its window" shown 1

# --show does the same; --hidden leaves the running one hidden.
hide "$window"
# A start with --hidden asks nothing of the running one: it ends having
# shown nothing.
run_to_end --hidden
shown 0 || fail "--hidden showed the running Lumidex"
run_to_end --show
wait_for 10 "--show did not show the running Lumidex" shown 1

# With none running, --show starts Lumidex, which then owns the name.
kill "$first"
wait "$first" 2>/dev/null || true
wait_for 10 "the name outlived its owner" name_free
wait_for 10 "the window outlived its program" shown 0
start shown.log --show
wait_for 10 "--show with none running started no window" shown 1
wait_for 10 "the started Lumidex does not own $id" name_owned
kill "$started"
wait_for 10 "the window outlived its program" shown 0

# Without a session bus every start runs on its own, as before.
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" start alone1.log
alone=$started
wait_for 10 "without a bus, the first start showed no window" shown 1
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" start alone2.log
wait_for 10 "without a bus, the second start showed no window" shown 2
kill -0 "$alone" || fail "without a bus, the first start ended"

echo "PASS: one instance on the session bus"
