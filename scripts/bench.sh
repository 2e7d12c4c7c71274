#!/bin/sh
# Builds the optimized native preset and runs the benchmarks, five repetitions each; the table
# at the end divides each median by its baseline's. Extra arguments go to the benchmark binary.
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/forget-moved-builds.sh
cmake --preset release
cmake --build --preset release
build/release/bin/quenvar_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
# Peak memory of real renders, a minute and an hour long with every output file, and two
# minutes of 1, 64 and 1000 outputs with the page and the plot (its WAV takes 21 GB a while).
/usr/bin/python3 bench/peak_memory.py build/release/bin/module-host build/release/bin/Module.so \
    build/release/peak-memory build/release/fakes
# The validator at level 3, its child processes one at a time and on every core (goal: half the
# time or less, the same report).
/usr/bin/python3 bench/validate_jobs.py build/release/bin/module-host build/release/bin/Module.so \
    build/release/bin/Gain.so
