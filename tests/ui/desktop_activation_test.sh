#!/bin/bash
# desktop_activation_test.sh BUILD_DIR — the desktop's search starts Lumidex on
# demand: with Lumidex installed into a temporary prefix (with a space in it)
# and a private session bus that reads the installed service folder, a call
# of the shell's search provider while no Lumidex runs starts the installed
# program, hidden as at login, and is answered by it; so is KRunner's. Every
# wait is bounded.
set -euo pipefail

build=$1
here=$(cd "$(dirname "$0")" && pwd)
id=com.zelsoftware.Lumidex
path=/com/zelsoftware/Lumidex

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

prefix="$work/my apps"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || fail "cmake --install"
[ -f "$prefix/share/dbus-1/services/$id.service" ] || fail "no service file installed"

mkdir -p "$work/tree/docs" "$work/data" "$work/home" "$work/tmp"
: >"$work/tree/docs/needle.txt"
: >"$work/tree/docs/haystack needle.md"
export XDG_DATA_HOME="$work/data" HOME="$work/home" TMPDIR="$work/tmp" QT_QPA_PLATFORM=offscreen
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION DISPLAY WAYLAND_DISPLAY
"$prefix/bin/lumidex-cli" index --root "$work/tree" >"$work/index.log" 2>&1 || fail "lumidex-cli index"

# The test's private bus, reading the installed services; what it starts
# inherits this environment.
sed "s|</busconfig>|  <servicedir>$prefix/share/dbus-1/services</servicedir>\n</busconfig>|" \
    "$here/session-bus.conf" >"$work/bus.conf"
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=4 4>"$work/bus" 2>"$work/dbus.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.1; done
[ -s "$work/bus" ] || fail "the session bus did not start"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")

owner() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID "string:$id" 2>/dev/null | awk '/uint32/ { print $2 }'
}
[ -z "$(owner)" ] || fail "$id runs before the test called it"

# The shell's first call starts Lumidex and gets its answer.
answer=$(gdbus call --session --timeout 60 --dest $id --object-path $path/SearchProvider \
    --method org.gnome.Shell.SearchProvider2.GetInitialResultSet "['needle']" 2>"$work/call.log") \
    || fail "the shell's call was not answered"
lumidex=$(owner)
[ -n "$lumidex" ] || fail "nothing owns $id after the call"
pids+=("$lumidex")
expected="(['file://$work/tree/docs/needle.txt', 'file://${work// /%20}/tree/docs/haystack%20needle.md'],)"
[ "$answer" = "$expected" ] || fail "the shell got $answer, not $expected"

# It is the installed program, started hidden as at login.
mapfile -d '' arguments <"/proc/$lumidex/cmdline"
[ "${arguments[0]}" = "$prefix/bin/lumidex" ] || fail "started ${arguments[0]}"
[ "${arguments[*]:1}" = "--hidden" ] || fail "started with ${arguments[*]:1}"

# KRunner reaches the same Lumidex.
match=$(gdbus call --session --timeout 30 --dest $id --object-path $path/Runner \
    --method org.kde.krunner1.Match "needle.txt" 2>>"$work/call.log") || fail "KRunner's call was not answered"
grep -qF "'file://$work/tree/docs/needle.txt', 'needle.txt', 'text-plain', 100" <<<"$match" \
    || fail "KRunner got $match"
[ "$(owner)" = "$lumidex" ] || fail "a second Lumidex answered"

kill "$lumidex"
for _ in $(seq 100); do [ -z "$(owner)" ] && break; sleep 0.1; done
[ -z "$(owner)" ] || fail "the name outlived Lumidex"

echo "PASS: started on demand by the desktop's search"
