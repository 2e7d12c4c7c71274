#!/bin/sh
# The main job: builds Module.dll for 32-bit Windows (and the Linux module beside it).
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset windows
cmake --build --preset windows
echo "Built: $(pwd)/build/windows/bin/Module.dll"
