#!/bin/sh
# Makes the build folders of a copied or moved tree configure again. CMake refuses a build
# folder whose CMakeCache.txt was made at another path ("The current CMakeCache.txt directory
# ... is different than the directory ... where CMakeCache.txt was created"), and nothing in the
# project runs before that refusal. For each build/*/ made elsewhere, this removes the CMake
# state (CMakeCache.txt and every CMakeFiles folder, which hold the old paths and the objects)
# and says so; the next `cmake --preset` configures there afresh and rebuilds. What else is in
# the folder stays: the fetched npm packages, the wine prefix, renders and test files.
# Folders made in this tree are left alone. Usage: forget-moved-builds.sh [TREE] (default: this
# script's tree). The other scripts call it before they configure.
set -e
tree=$(cd "${1:-$(dirname "$0")/..}" && pwd -P)
for cache in "$tree"/build/*/CMakeCache.txt; do
    [ -f "$cache" ] || continue
    folder=$(cd "$(dirname "$cache")" && pwd -P)
    made_in=$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$cache")
    source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
    if [ "$made_in" = "$folder" ] && [ "$source" = "$tree" ]; then
        continue
    fi
    echo "forget-moved-builds.sh: ${folder#"$tree"/} was configured as $made_in for the sources" \
        "in $source; this tree is at $tree (copied or moved), and CMake cannot reuse a build" \
        "folder made elsewhere. Removing its CMake state (CMakeCache.txt, CMakeFiles): the next" \
        "configure starts afresh there and rebuilds." >&2
    rm -f "$cache"
    find "$folder" -name CMakeFiles -type d -prune -exec rm -rf {} +
done
