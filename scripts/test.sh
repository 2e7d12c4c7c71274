#!/bin/sh
# Builds every preset and runs every test: natively under the sanitizers, an optimized native
# build (with a render under valgrind), short libFuzzer runs, and the 32-bit Windows build under
# wine (which also compares its renders with the native build's). Ends with one line for the
# whole run, "N passed, M failed", summed over the presets; exits 1 when any test failed.
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/forget-moved-builds.sh
scripts/fetch-real-midi.sh
jobs=$(nproc 2>/dev/null || echo 2)
summary=""
total_passed=0
total_failed=0
for preset in native release fuzz windows; do
    echo "== $preset"
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    log=build/$preset/ctest-output.txt
    status=0
    ctest --preset "$preset" -j "$jobs" --output-log "$log" || status=1
    # ctest's own count: "N% tests passed, F tests failed out of T".
    line=$(grep -E "tests passed, [0-9]+ tests? failed out of [0-9]+" "$log" | tail -1)
    if [ -z "$line" ]; then
        echo "test.sh: ctest printed no summary for $preset" >&2
        exit 1
    fi
    failed=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
    count=$(echo "$line" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
    passed=$((count - failed))
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    summary="$summary$preset: $passed passed, $failed failed
"
    if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
        echo "test.sh: ctest failed for $preset without a failed test" >&2
        exit 1
    fi
done
echo
printf "%s" "$summary"
echo "$total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
