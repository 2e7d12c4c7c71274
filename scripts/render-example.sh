#!/bin/sh
# The main job: builds Module.dll for 32-bit Windows, then renders a bundled example through
# it with the Windows build of module-host (under wine on Linux). Results go to out/.
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset windows
# Only what this job runs: the module and the host program, not the tests.
cmake --build --preset windows -j "$(nproc 2>/dev/null || echo 2)" --target Module module-host
mkdir -p out
example=examples/chord-staggered.mid
name=$(basename "$example" .mid)
cmake/wine-run.sh "$(pwd)/build/windows/wineprefix" build/windows/bin/module-host.exe \
    render build/windows/bin/Module.dll "$example" -o "out/$name.wav" --csv "out/$name.csv" \
    --plot "out/$name.svg" --log "out/$name.log"
echo
echo "Module.dll:  $(pwd)/build/windows/bin/Module.dll"
echo "rendered:    $(pwd)/out/$name.wav (32-bit float WAV)"
echo "samples:     $(pwd)/out/$name.csv"
echo "plot:        $(pwd)/out/$name.svg"
echo "host log:    $(pwd)/out/$name.log"
