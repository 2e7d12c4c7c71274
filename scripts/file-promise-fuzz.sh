#!/bin/sh
# The file promise of `module-host render` over many more random cases than the test in CI runs:
# WORKERS processes of tests/host/outputs/file_promise_test.py side by side, each over CASES seeds of its
# own, then every failed case and the count of violations by kind.
# Usage: scripts/file-promise-fuzz.sh [--windows] [CASES [WORKERS [FIRST_SEED]]]
#   CASES per worker (default 2500), WORKERS (default 8), FIRST_SEED (default 1000000); the
#   native build in build/native, or with --windows the one in build/windows under wine (as
#   root, one run and two at once). Logs and sandboxes go to build/file-promise-fuzz/.
# Exit status 1 when any case failed. A failed case prints the line that reruns it alone.
set -eu
cd "$(dirname "$0")/.."
windows=
if [ "${1:-}" = --windows ]; then
    windows=1
    shift
fi
cases=${1:-2500}
workers=${2:-8}
first=${3:-1000000}
out=build/file-promise-fuzz
if [ -n "$windows" ]; then
    bin=build/windows/bin
    set -- "$bin/module-host.exe" "$bin/Module.dll" "$bin/Gain.dll"
    extra="--modes one,two --users root --timeout 60"
    emulator="$PWD/cmake/wine-run.sh $PWD/build/windows/wineprefix"
else
    bin=build/native/bin
    set -- "$bin/module-host" "$bin/Module.so" "$bin/Gain.so"
    extra=
    emulator=
fi
for file in "$@"; do
    [ -f "$file" ] || { echo "file-promise-fuzz: $file is not built" >&2; exit 2; }
done
rm -rf "$out"
mkdir -p "$out"
k=0
while [ "$k" -lt "$workers" ]; do
    seed=$((first + k * cases))
    # shellcheck disable=SC2086 # extra and emulator are lists of words
    /usr/bin/python3 tests/host/outputs/file_promise_test.py --no-fixed --jobs 1 --cases "$cases" \
        --seed "$seed" $extra "$@" . "$out/worker-$k" $emulator >"$out/worker-$k.log" 2>&1 &
    k=$((k + 1))
done
status=0
wait || status=1
failed=$(cat "$out"/worker-*.log | grep -c '^FAILED' || true)
# Each failed case: its FAILED line and the indented lines under it.
awk '/^FAILED/ {show = 1; print; next} /^    / {if (show) print; next} {show = 0}' \
    "$out"/worker-*.log
echo "$((cases * workers)) cases from seed $first in $workers workers: $failed failed"
cat "$out"/worker-*.log | sed -n 's/^violations: *\([0-9]*\)  \(.*\)/\2\t\1/p' |
    awk -F '\t' '{n[$1] += $2} END {for (k in n) printf "violations: %6d  %s\n", n[k], k}' |
    sort -t: -k2 -rn
if [ "$failed" -gt 0 ]; then
    status=1
fi
exit "$status"
