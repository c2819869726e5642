#!/bin/bash
# layering_test.sh SOURCE_DIR — each folder includes only from the folders it
# may use: the core never reaches into Qt or into a folder above it.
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
    done < <(grep -H -E '^#include "[^/"]+/' "$folder"/*.h "$folder"/*.cpp 2>/dev/null || true)
    case $folder in
        platform|index|query|image|search|indexer|run|live|cli)
            if grep -l -E '^#include <Q' "$folder"/*.h "$folder"/*.cpp 2>/dev/null; then
                echo "FAIL: the core (or the command line) includes Qt in $folder/" >&2
                status=1
            fi ;;
    esac
done
exit $status
