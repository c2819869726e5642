#!/bin/bash
# with-xvfb.sh desktop_test.sh LUMIDEX_ON_TREE NOTIFICATION_RECORDER
#
# Lumidex on a desktop of its own: an X server, a private session bus with a
# notification service that records what it is asked to show, and a tray
# host. Checks that the tray icon shows and comes back when the tray host
# restarts, that the started and completed balloons arrive as notifications
# with their texts, that Escape hides the window and that Super+J brings it
# back. Everything it starts is stopped at the end, and every wait is bounded.
set -euo pipefail

lumidex=$1
recorder=$2
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
pids=()
cleanup() {
    for (( i=${#pids[@]}-1; i>=0; i-- )); do
        kill "${pids[i]}" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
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

# wait_for SECONDS DESCRIPTION COMMAND... — until COMMAND succeeds.
wait_for() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$(( $(date +%s) + seconds ))
    until "$@" >/dev/null 2>&1; do
        [ "$(date +%s)" -lt "$deadline" ] || fail "$what"
        sleep 0.2
    done
}

# The tree to index: five entries below its root.
mkdir -p "$work/tree/docs/deep" "$work/data"
echo "found me" >"$work/tree/docs/needle.txt"
echo "0123" >"$work/tree/docs/deep/data.bin"
: >"$work/tree/readme.md"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION

# The X server, with its display in DISPLAY, is with-xvfb.sh's.
[ -n "${DISPLAY:-}" ] || fail "no X server"

# The session bus, on which nothing is started on demand.
dbus-daemon --config-file="$here/session-bus.conf" --nofork --print-address=4 \
    4>"$work/bus" 2>"$work/dbus.log" &
pids+=($!)
wait_for 10 "the session bus did not start" test -s "$work/bus"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")

"$recorder" "$work/notifications" >"$work/recorder.out" 2>"$work/recorder.log" &
pids+=($!)
wait_for 10 "the notification service did not start" grep -q ready "$work/recorder.out"

start_tray_host() {
    trayer --edge top --align right --widthtype request --SetDockType true >"$work/trayer.log" 2>&1 &
    trayer_pid=$!
    pids+=($trayer_pid)
    wait_for 10 "the tray host did not start" xdotool search --classname '^panel$'
}
# The tray host's panel holds the icon's window, named after the program.
icon_in_tray() {
    local panel
    panel=$(xdotool search --classname '^panel$' | head -n1)
    xwininfo -tree -id "$panel" | grep -qi lumidex
}
start_tray_host

"$lumidex" "$work/tree" >"$work/lumidex.log" 2>&1 &
lumidex_pid=$!
pids+=($lumidex_pid)

# The search window, told from the tray icon's window (also named Lumidex)
# by its size.
main_window() {
    local id
    for id in $(xdotool search --onlyvisible --name '^Lumidex$'); do
        xwininfo -id "$id" | awk '/Width:/ { exit !($2 > 100) }' && { echo "$id"; return 0; }
    done
    return 1
}
wait_for 10 "the window did not show" main_window
window=$(main_window)
wait_for 10 "no tray icon" icon_in_tray

# The first index check, one second after start-up, finds no index.
# The completed notification takes the started one's place (the service's first id is 101).
started='Lumidex	Lumidex	dialog-information	0	10000	Lumidex started indexing your files.\nThis may take several minutes depending on your disk size.'
completed='Lumidex	Lumidex	dialog-information	101	10000	Lumidex completed indexing. 5 files found.'
wait_for 15 "no started notification" grep -qxF "$started" "$work/notifications"
wait_for 15 "no completed notification" grep -qxF "$completed" "$work/notifications"
[ "$(wc -l <"$work/notifications")" -eq 2 ] || fail "unexpected notifications: $(cat "$work/notifications")"
[ -s "$XDG_DATA_HOME/Lumidex/Lumidex.db" ] || fail "no index in the data folder"

# The tray host restarts: the icon comes back by itself.
kill "$trayer_pid"
wait "$trayer_pid" 2>/dev/null || true
start_tray_host
wait_for 10 "the icon did not come back after the tray host restarted" icon_in_tray

# Escape hides the window; Super+J brings it back.
window_shown() { [ "$(main_window)" = "$window" ]; }
window_hidden() { ! window_shown; }
xdotool windowfocus --sync "$window"
xdotool key Escape
wait_for 10 "Escape did not hide the window" window_hidden
kill -0 "$lumidex_pid" || fail "Lumidex ended when its window was hidden"
xdotool key super+j
wait_for 10 "Super+J did not bring the window back" window_shown

echo "PASS: tray icon, notifications, hiding and the hot key on a real desktop"
