#!/bin/sh
# Builds every preset and runs every test: natively under the sanitizers, an optimized native
# build (with a render under valgrind), short libFuzzer runs, and the 32-bit Windows build under
# wine (which also compares its renders with the native build's).
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
for preset in native release fuzz windows; do
    echo "== $preset"
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done
