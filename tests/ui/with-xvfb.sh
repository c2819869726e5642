#!/bin/bash
# with-xvfb.sh COMMAND... — runs COMMAND on a private X server of its own,
# on a display the server picks itself, and stops the server afterwards.
set -euo pipefail

work=$(mktemp -d)
xvfb=
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; [ -n "$xvfb" ] && wait "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT

# The server started and still running, answering on its display.
server_up() {
    [ -s "$work/display" ] && kill -0 "$xvfb" 2>/dev/null &&
        xwininfo -root -display ":$(head -n1 "$work/display")" >/dev/null 2>&1
}

# A server started alongside another one may lose its display to it and end;
# then try again.
for attempt in 1 2 3 4 5; do
    : >"$work/display"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb=$!
    for _ in $(seq 50); do
        server_up && break
        kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.1
    done
    sleep 0.2
    server_up && break
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    xvfb=
done
[ -n "$xvfb" ] || { echo "with-xvfb: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }

export DISPLAY=":$(head -n1 "$work/display")"
"$@"
