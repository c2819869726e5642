#!/bin/bash
# man_pages_test.sh SOURCE_DIR LUMIDEX_CLI [LUMIDEX] — each manual page renders
# through man and groff without a warning, and each program's page tells of
# every option its --help names. Skipped where man or groff is not installed.
set -euo pipefail

src=$1
cli=$2
window=${3-}
for tool in man groff; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
fail() { echo "FAIL: $*" >&2; exit 1; }

for page in "$src"/resources/man/*.1; do
    report=$(groff -man -ww -z "$page" 2>&1) || fail "groff cannot render $page: $report"
    [ -z "$report" ] || fail "groff warns of $page: $report"
    report=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) \
        || fail "man cannot render $page: $report"
    [ -z "$report" ] || fail "man warns of $page: $report"
done

# check_options PAGE PROGRAM... — PAGE tells of every long option that the
# program's --help names (written \-\-name in the page's source).
check_options() {
    local name=$1 page option
    page=$(sed 's/\\-/-/g' "$src/resources/man/$name")
    shift
    for option in $("$@" --help 2>/dev/null | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
        grep -qF -- "$option" <<<"$page" || fail "$name does not tell of $option, which --help names"
    done
}
check_options lumidex-cli.1 "$cli"
[ -z "$window" ] || check_options lumidex.1 env QT_QPA_PLATFORM=offscreen "$window"

echo "PASS: manual pages"
