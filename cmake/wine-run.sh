#!/bin/sh
# Runs a Windows executable under wine with a prefix of its own inside the build folder.
# Usage: wine-run.sh PREFIX_DIR PROGRAM.exe [ARGS...]   (PREFIX_DIR absolute or from the current folder)
# The first run creates the prefix; concurrent runs wait for it.
set -e
# Wine takes only an absolute prefix; a relative one is from the current folder.
WINEPREFIX=$(mkdir -p "$1" && cd "$1" && pwd)
shift
# wine takes only an absolute prefix; a relative one is taken from the current folder.
case $WINEPREFIX in
/*) ;;
*) WINEPREFIX=$PWD/$WINEPREFIX ;;
esac
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# How to run the program again, for the lines module-host prints to reproduce a verdict.
MODULE_HOST_RUNNER=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
MODULE_HOST_RUNNER_PREFIX=$WINEPREFIX
export MODULE_HOST_RUNNER MODULE_HOST_RUNNER_PREFIX
if [ ! -f "$WINEPREFIX/.quenvar-ready" ]; then
    mkdir -p "$WINEPREFIX"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/.quenvar-ready" ]; then
            echo "wine-run: creating the wine prefix in $WINEPREFIX (once, about 10 s)" >&2
            wineboot -i >/dev/null 2>&1 || true
            wineserver -w
            touch "$WINEPREFIX/.quenvar-ready"
        fi
    ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
