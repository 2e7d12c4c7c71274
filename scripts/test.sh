#!/bin/sh
# Builds both presets and runs every test: natively under the sanitizers, and the 32-bit Windows
# build under wine.
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
for preset in native windows; do
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done
