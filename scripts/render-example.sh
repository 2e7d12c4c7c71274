#!/bin/sh
# The main job: builds Module.dll (Quenvar) and Gain.dll for 32-bit Windows, renders a bundled
# example through Quenvar with the Windows build of module-host (under wine on Linux), then
# plays the chain: a sox tone times Quenvar's control signal, through Gain. Results go to out/,
# the render's page among them (out/chord-staggered.html).
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/forget-moved-builds.sh
cmake --preset windows
# Only what this job runs: the modules and the host program, not the tests.
cmake --build --preset windows -j "$(nproc 2>/dev/null || echo 2)" --target Module Gain module-host
mkdir -p out
bin=build/windows/bin
host() { cmake/wine-run.sh "$(pwd)/build/windows/wineprefix" $bin/module-host.exe "$@"; }
example=examples/chord-staggered.mid
name=$(basename "$example" .mid)
host render $bin/Module.dll "$example" -o "out/$name.wav" --csv "out/$name.csv" \
    --plot "out/$name.svg" --log "out/$name.log" --html "out/$name.html"
# The chain: a 440 Hz tone, 16-bit like most recordings, gated by the control signal.
sox -n -r 44100 -b 16 out/tone.wav synth 3 sine 440 gain -3
host render $bin/Gain.dll --input Signal=out/tone.wav --input "Control=out/$name.wav" \
    -o out/chain.wav --plot out/chain.svg
echo
echo "Module.dll:  $(pwd)/$bin/Module.dll"
echo "Gain.dll:    $(pwd)/$bin/Gain.dll"
echo "rendered:    $(pwd)/out/$name.wav (32-bit float WAV)"
echo "samples:     $(pwd)/out/$name.csv"
echo "plot:        $(pwd)/out/$name.svg"
echo "page:        $(pwd)/out/$name.html (open in a browser: zoom, hover, the key, the host log)"
echo "host log:    $(pwd)/out/$name.log"
echo "chain:       $(pwd)/out/chain.wav (the tone out/tone.wav times the control, audible)"
