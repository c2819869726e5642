#!/bin/bash
# completion_test.sh SOURCE_DIR — bash completes lumidex-cli's commands, their
# options and the options' values: categories, sort keys, any file after
# --db, only folders after --root. Skipped where bash-completion is not
# installed, as the script builds on it.
set -euo pipefail

src=$1
framework=/usr/share/bash-completion/bash_completion
[ -r "$framework" ] || { echo "SKIP: bash-completion is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A folder of its own to complete names in: two folders and an index file.
mkdir "$work/photos" "$work/projects"
touch "$work/pics.db"
cd "$work"

set +eu
# shellcheck disable=SC1090
source "$framework"
# shellcheck disable=SC1091
source "$src/resources/completion/lumidex-cli.bash"

failures=0
# check "LINE" "EXPECTED" — completes the end of LINE as bash would, its words
# split as bash splits them (an '=' is a word of its own), and compares the
# answers in sorted order.
check() {
    local line=$1 expected=$2 actual
    read -ra COMP_WORDS <<<"${line//=/ = }"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _lumidex_cli lumidex-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    actual=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
    if [ "$actual" != "$expected" ]; then
        echo "FAIL: '$line<Tab>' gave '$actual', not '$expected'" >&2
        failures=$((failures + 1))
    fi
}

check "lumidex-cli search --cat" "--category"
check "lumidex-cli " "--help --version index search"
check "lumidex-cli index --" "--db --exclude --help --root --settings"
check "lumidex-cli search -" "--category --db --help --limit --long --null --rank --reverse --sort -0 -l"
check "lumidex-cli search --category " "all archives documents images music programs"
check "lumidex-cli search --category=i" "images"
check "lumidex-cli search --sort " "folder modified name size"
check "lumidex-cli search --sort=s" "size"
check "lumidex-cli search --db p" "photos pics.db projects"
check "lumidex-cli index --root p" "photos projects"
check "lumidex-cli index --root photos p" "photos projects"
check "lumidex-cli index --exclude p" "photos projects"
check "lumidex-cli search p" ""

[ "$failures" -eq 0 ] || exit 1
echo "PASS: bash completion of lumidex-cli"
