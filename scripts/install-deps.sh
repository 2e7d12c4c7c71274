#!/bin/sh
# Installs the Debian packages the build and the tests need, if any is missing.
# As root it runs apt-get itself; otherwise it prints the exact command and stops.
set -e

PACKAGES="cmake make g++ googletest lv2-dev lilv-utils libbenchmark-dev clang libclang-rt-14-dev valgrind python3-pefile python3-mido python3-numpy g++-mingw-w64-i686 wine wine32:i386 sox nodejs chromium"
# The tests with outside LV2 hosts (tests/lv2/): jalv on JACK's dummy driver, a JACK client in
# Python, sordi to read the bundles, soundfile for the WAV files. jackd2 asks whether to grant the
# audio group realtime priority; DEBIAN_FRONTEND=noninteractive below takes its default, no (the
# tests run JACK without realtime).
PACKAGES="$PACKAGES sordi jalv jackd2 python3-jack-client python3-soundfile"
# The WAV reader's tests (tests/host/readers/): libsndfile's Python binding reads every file, its
# sndfile-convert and sox write them.
PACKAGES="$PACKAGES python3-soundfile sndfile-programs"

missing=""
for package in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
# npm comes with Debian's nodejs as a package of its own, and inside the nodejs packages of other
# origins (which conflict with Debian's npm): the command is what counts.
if ! command -v npm >/dev/null 2>&1; then
    missing="$missing npm"
fi
[ -z "$missing" ] && exit 0

need_i386=""
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    need_i386="dpkg --add-architecture i386 && "
fi
command="${need_i386}apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends$missing"

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages:$missing" >&2
    echo "Run this as root (for example in 'su -', or with 'sudo sh -c' where sudo is set up):" >&2
    echo "  $command" >&2
    exit 1
fi
echo "Installing:$missing" >&2
sh -c "$command"
