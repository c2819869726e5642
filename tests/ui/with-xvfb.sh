#!/bin/bash
# with-xvfb.sh COMMAND... — runs COMMAND on a private X server of its own,
# on a display no other server uses, and stops the server afterwards.
set -euo pipefail

xvfb=
log=$(mktemp)

# A server resets when its last client leaves, and a client that connects
# during the reset is turned away: so the server never resets.
#
# Tests run side by side. A server that takes a display whose socket file
# another server still holds replaces that file, and the other server's
# clients can no longer connect; where the kernel's abstract sockets do not
# keep two servers apart, a display the server picks itself may be one in
# use. So each test picks a display with no socket file and no lock, and
# servers start and stop one at a time, under one lock shared by every test
# of this user.
exec 9>"/tmp/lumidex-test-xvfb-$(id -u).lock"
stop_server() {
    [ -n "$xvfb" ] || return 0
    flock 9
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    flock -u 9
    xvfb=
}
trap 'stop_server; rm -f "$log"' EXIT

display_free() { [ ! -e "/tmp/.X11-unix/X$1" ] && [ ! -e "/tmp/.X$1-lock" ]; }
server_up() { kill -0 "$xvfb" 2>/dev/null && xwininfo -root -display ":$1" >/dev/null 2>&1; }

flock 9
display=
for candidate in $(seq 10 99); do
    display_free "$candidate" || continue
    Xvfb ":$candidate" -noreset -nolisten tcp -screen 0 1280x1024x24 >"$log" 2>&1 9>&- &
    xvfb=$!
    for _ in $(seq 100); do
        server_up "$candidate" && break
        kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.1
    done
    if server_up "$candidate"; then display=$candidate; break; fi
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    xvfb=
done
flock -u 9
[ -n "$display" ] || { echo "with-xvfb: Xvfb did not start" >&2; cat "$log" >&2; exit 1; }

export DISPLAY=":$display"
status=0
"$@" 9>&- || status=$?
# What the server said belongs with a test that failed on it.
[ "$status" -eq 0 ] || [ ! -s "$log" ] || { echo "--- Xvfb on :$display" >&2; tail -n 20 "$log" >&2; }
exit "$status"
