#!/bin/bash
# install_test.sh SOURCE_DIR BUILD_DIR — `make install` into temporary
# prefixes puts the two programs, the menu entry, the icons, the autostart
# entry, the manual pages, the shell completion and the desktop's search
# files (the shell's search provider, KRunner's runner, the D-Bus service that
# starts Lumidex) in place, the entries valid and naming the installed
# program, and `make uninstall` takes every file away again, and every folder
# the install created once it is empty, leaving the folders that were there
# before.
set -euo pipefail

src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

id=com.zelsoftware.Lumidex

# check_installed PREFIX AUTOSTART_FOLDER EXEC DBUS_EXEC
check_installed() {
    local prefix=$1 autostart=$2 exec=$3 dbus_exec=$4
    local expected actual
    expected=$(printf '%s\n' \
        "$prefix/bin/lumidex" "$prefix/bin/lumidex-cli" \
        "$prefix/share/applications/$id.desktop" "$autostart/$id.desktop" \
        "$prefix/share/icons/hicolor/16x16/apps/lumidex.png" "$prefix/share/icons/hicolor/32x32/apps/lumidex.png" \
        "$prefix/share/icons/hicolor/48x48/apps/lumidex.png" "$prefix/share/icons/hicolor/scalable/apps/lumidex.svg" \
        "$prefix/share/man/man1/lumidex.1" "$prefix/share/man/man1/lumidex-cli.1" \
        "$prefix/share/bash-completion/completions/lumidex-cli" "$prefix/share/zsh/vendor-completions/_lumidex-cli" \
        "$prefix/share/fish/vendor_completions.d/lumidex-cli.fish" \
        "$prefix/share/gnome-shell/search-providers/$id.search-provider.ini" \
        "$prefix/share/krunner/dbusplugins/$id.desktop" "$prefix/share/dbus-1/services/$id.service" \
        "$prefix/share/lumidex/installed-files" | sort)
    actual=$(find "$work" -type f -o -type l | sort)
    [ "$actual" = "$expected" ] || fail "installed files differ:
$(diff <(echo "$expected") <(echo "$actual") || true)"
    [ -x "$prefix/bin/lumidex" ] || fail "lumidex is not executable"
    "$prefix/bin/lumidex-cli" --version | grep -q '1\.0\.31\.0' || fail "the installed lumidex-cli does not run"

    local entry
    for entry in "$prefix/share/applications/$id.desktop" "$autostart/$id.desktop" \
        "$prefix/share/krunner/dbusplugins/$id.desktop"; do
        local report
        report=$(desktop-file-validate "$entry" 2>&1) || fail "$entry is not valid: $report"
        [ -z "$report" ] || fail "$entry: $report"
    done
    grep -qxF "Exec=$exec" "$prefix/share/applications/$id.desktop" || fail "menu entry: $(grep Exec= "$prefix/share/applications/$id.desktop")"
    grep -qxF "Exec=$exec --hidden" "$autostart/$id.desktop" || fail "autostart entry: $(grep Exec= "$autostart/$id.desktop")"
    grep -qxF "Icon=lumidex" "$prefix/share/applications/$id.desktop" || fail "menu entry names no icon"

    # The bus starts the installed program, hidden, under Lumidex's name; the
    # shell and KRunner call that name at the services' paths.
    local service="$prefix/share/dbus-1/services/$id.service"
    grep -qxF "Name=$id" "$service" || fail "service file: $(cat "$service")"
    grep -qxF "Exec=$dbus_exec --hidden" "$service" || fail "service file: $(grep Exec= "$service")"
    local provider="$prefix/share/gnome-shell/search-providers/$id.search-provider.ini"
    for line in "BusName=$id" "ObjectPath=/com/zelsoftware/Lumidex/SearchProvider" "DesktopId=$id.desktop" "Version=2"; do
        grep -qxF "$line" "$provider" || fail "search provider lacks $line"
    done
    local runner="$prefix/share/krunner/dbusplugins/$id.desktop"
    for line in "X-Plasma-DBusRunner-Service=$id" "X-Plasma-DBusRunner-Path=/com/zelsoftware/Lumidex/Runner" \
        "X-Plasma-API=DBus"; do
        grep -qxF "$line" "$runner" || fail "runner lacks $line"
    done
}

# check_uninstalled BEFORE — every file and folder the install made is gone:
# the tree is again BEFORE, the listing taken before the install.
check_uninstalled() {
    local after
    after=$(tree_listing)
    [ "$after" = "$1" ] || fail "make uninstall left the tree changed:
$(diff <(echo "$1") <(echo "$after") || true)"
}

tree_listing() {
    find "$work" -mindepth 1 | sort
}

# The default: the user's own ~/.local, starting at the user's login. The user
# had a menu folder of their own already, empty: it stays.
home="$work/home"
mkdir -p "$home/.local/share/applications"
before=$(tree_listing)
HOME=$home env -u XDG_CONFIG_HOME -u PREFIX make -s -C "$src" install BUILD_DIR="$build" >"$work/make.log" 2>&1 \
    || { cat "$work/make.log" >&2; fail "make install"; }
rm "$work/make.log"
check_installed "$home/.local" "$home/.config/autostart" "$home/.local/bin/lumidex" "$home/.local/bin/lumidex"
# A program of the user's own, put since into a folder the install created:
# that folder is not empty, so it stays with its file.
touch "$home/.local/bin/mytool"
HOME=$home env -u PREFIX make -s -C "$src" uninstall >/dev/null
check_uninstalled "$(printf '%s\n' "$before" "$home/.local/bin" "$home/.local/bin/mytool" | sort)"
rm -r "$home"

# A prefix of its own, with a space in it: the entries quote the program. An
# install over an earlier one still knows the folders the first created.
prefix="$work/my apps"
before=$(tree_listing)
for round in first second; do
    make -s -C "$src" install BUILD_DIR="$build" PREFIX="$prefix" >"$work/make.log" 2>&1 \
        || { cat "$work/make.log" >&2; fail "make install PREFIX, $round time"; }
    rm "$work/make.log"
    check_installed "$prefix" "$prefix/etc/xdg/autostart" "\"$prefix/bin/lumidex\"" "'$prefix/bin/lumidex'"
done
make -s -C "$src" uninstall PREFIX="$prefix" >/dev/null
check_uninstalled "$before"

# Nothing installed there: uninstall says so and fails.
if make -s -C "$src" uninstall PREFIX="$prefix" >"$work/out" 2>&1; then
    fail "uninstall without an install succeeded"
fi
grep -q "not installed under" "$work/out" || fail "uninstall gave no reason: $(cat "$work/out")"

echo "PASS: make install and make uninstall"
