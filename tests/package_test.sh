#!/bin/bash
# package_test.sh SOURCE_DIR PACKAGE_BUILD_DIR — `make package` builds a Debian
# package that holds every installed file under /usr (the autostart entry
# under /etc) owned by root, with the Debian copyright and changelog and
# without `make uninstall`'s list; its lumidex-cli runs where the package is
# unpacked; its dependencies name the Qt and SQLite libraries; and lintian
# finds no error in it. Skipped where the Debian tools are not installed.
set -euo pipefail

src=$1
build=$2
for tool in dpkg-deb dpkg-shlibdeps lintian cpack; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

make -s -C "$src" package PACKAGE_BUILD_DIR="$build" PACKAGE_DIR="$work" >"$work/make.log" 2>&1 \
    || { cat "$work/make.log" >&2; fail "make package"; }
version=$(sed -n 's/^project(Lumidex VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
deb="$work/lumidex_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $(basename "$deb"), but: $(ls "$work")"

# Every entry, folders included, belongs to root; the files are these.
contents=$(dpkg-deb -c "$deb")
owners=$(awk '{ print $2 }' <<<"$contents" | sort -u)
[ "$owners" = "root/root" ] || fail "entries owned by $owners"
id=com.zelsoftware.Lumidex
expected=$(printf '%s\n' \
    ./etc/xdg/autostart/$id.desktop \
    ./usr/bin/lumidex ./usr/bin/lumidex-cli \
    ./usr/share/applications/$id.desktop \
    ./usr/share/bash-completion/completions/lumidex-cli \
    ./usr/share/dbus-1/services/$id.service \
    ./usr/share/doc/lumidex/changelog.Debian.gz ./usr/share/doc/lumidex/copyright \
    ./usr/share/fish/vendor_completions.d/lumidex-cli.fish \
    ./usr/share/gnome-shell/search-providers/$id.search-provider.ini \
    ./usr/share/icons/hicolor/16x16/apps/lumidex.png ./usr/share/icons/hicolor/32x32/apps/lumidex.png \
    ./usr/share/icons/hicolor/48x48/apps/lumidex.png ./usr/share/icons/hicolor/scalable/apps/lumidex.svg \
    ./usr/share/krunner/dbusplugins/$id.desktop \
    ./usr/share/man/man1/lumidex-cli.1.gz ./usr/share/man/man1/lumidex.1.gz \
    ./usr/share/zsh/vendor-completions/_lumidex-cli | sort)
files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$contents" | sort)
[ "$files" = "$expected" ] || fail "the package's files differ:
$(diff <(echo "$expected") <(echo "$files") || true)"

# The control fields, and the libraries the programs load among the dependencies.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = lumidex ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Maintainer)" = "Lumidex developers <lumidex@zelsoftware.com>" ] || fail "Maintainer: $(field Maintainer)"
[ "$(field Description | wc -l)" -gt 2 ] || fail "no long description: $(field Description)"
depends=$(field Depends)
for library in libqt6core6 libqt6widgets6 libqt6dbus6 libsqlite3-0; do
    grep -qE "(^|, )$library( |,|$)" <<<"$depends" || fail "Depends names no $library: $depends"
done
[ "$(dpkg-deb -I "$deb" conffiles)" = "/etc/xdg/autostart/$id.desktop" ] \
    || fail "conffiles: $(dpkg-deb -I "$deb" conffiles 2>&1)"

# Unpacked, the entries name the programs where the package puts them, and
# lumidex-cli indexes and searches a small tree.
root="$work/root"
dpkg-deb -x "$deb" "$root"
grep -qxF "Exec=/usr/bin/lumidex" "$root/usr/share/applications/$id.desktop" || fail "menu entry: $(grep Exec= "$root/usr/share/applications/$id.desktop")"
grep -qxF "Exec=/usr/bin/lumidex --hidden" "$root/etc/xdg/autostart/$id.desktop" || fail "autostart entry: $(grep Exec= "$root/etc/xdg/autostart/$id.desktop")"
grep -qxF "Exec=/usr/bin/lumidex --hidden" "$root/usr/share/dbus-1/services/$id.service" \
    || fail "D-Bus service: $(grep Exec= "$root/usr/share/dbus-1/services/$id.service")"
zcat "$root/usr/share/doc/lumidex/changelog.Debian.gz" | head -n 1 | grep -qF "lumidex ($version)" \
    || fail "changelog: $(zcat "$root/usr/share/doc/lumidex/changelog.Debian.gz" | head -n 1)"
cli="$root/usr/bin/lumidex-cli"
"$cli" --version | grep -qF "$version" || fail "lumidex-cli --version: $("$cli" --version 2>&1)"
mkdir -p "$work/tree/reports/2023" "$work/home"
touch "$work/tree/reports/2023/tax-2023.pdf" "$work/tree/reports/notes.txt"
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
"$cli" index --root "$work/tree" --db "$work/index.db" >/dev/null 2>"$work/index.log" \
    || fail "lumidex-cli index: $(cat "$work/index.log")"
found=$("$cli" search --db "$work/index.db" tax) || fail "lumidex-cli search found nothing"
[ "$found" = "$work/tree/reports/2023/tax-2023.pdf" ] || fail "lumidex-cli search found: $found"

# Errors fail the test; the warnings are printed for whoever reads the log.
lintian --fail-on error "$deb" | tee "$work/lintian.log" || fail "lintian: $(cat "$work/lintian.log")"

echo "PASS: make package ($(basename "$deb"), $(du -k "$deb" | cut -f1) KiB)"
