#!/bin/bash
# layering_test.sh SOURCE_DIR — each folder includes only from the folders it
# may use: the core never reaches into Qt or into a folder above it, and
# SQLite is the index's alone.
set -euo pipefail
cd "$1"

# folder: the project folders its files may include from (besides its own).
declare -A allowed=(
    [platform]=""
    [index]="platform"
    [query]="platform"
    [image]="query index platform"
    [search]="image query index platform"
    [indexer]="index platform"
    [run]="indexer search image query index platform"
    [live]="indexer search image query index platform"
    [cli]="live run indexer search image query index platform"
    [ui]="live run indexer search image query index platform"
    [app]="ui live run indexer search image query index platform"
)
status=0
for folder in "${!allowed[@]}"; do
    while IFS= read -r line; do
        file=${line%%:*}
        included=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"${line#*:}")
        [ "$included" = "$folder" ] && continue
        case " ${allowed[$folder]} " in
            *" $included "*) ;;
            *) echo "FAIL: $file includes from $included/: ${line#*:}" >&2; status=1 ;;
        esac
    done < <(find "$folder" \( -name '*.h' -o -name '*.cpp' \) -exec grep -H -E '^#include "[^/"]+/' {} + 2>/dev/null || true)
    case $folder in
        platform|index|query|image|search|indexer|run|live|cli)
            if grep -rl --include='*.h' --include='*.cpp' -E '^#include <Q' "$folder" 2>/dev/null; then
                echo "FAIL: the core (or the command line) includes Qt in $folder/" >&2
                status=1
            fi ;;
    esac
done

# Every call of SQLite and its header stay in index/, behind its reader, table
# and writer; tests and benchmarks may use SQLite to make and look into fixtures.
for folder in platform query image search indexer run live cli ui app; do
    if grep -rn --include='*.h' --include='*.cpp' \
            -E '\bsqlite3_[A-Za-z0-9_]+[[:space:]]*\(|^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]sqlite3\.h[>"]' \
            "$folder" 2>/dev/null; then
        echo "FAIL: $folder/ calls SQLite or includes its header; only index/ may" >&2
        status=1
    fi
done
exit $status
