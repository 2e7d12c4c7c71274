#!/bin/sh
# Installs the SDK for module authors into PREFIX, for Linux and for 32-bit Windows: headers,
# libraries, the CMake package SeSdk with the MinGW toolchain file and the wine runner, and
# module-host (bin/module-host, bin/module-host.exe); none of this repository's own modules.
# For each preset (release, then windows) it configures build/PRESET if that has never been
# configured, builds the SDK's targets alone (incrementally: what is built stays) and installs
# the component `sdk` of it. SE_SDK_PRESETS names other presets, or one ("release" for Linux
# alone); the tests use it to install the build they test. CMAKE_BUILD_PARALLEL_LEVEL sets the
# build's jobs (default: the processors).
# Usage: install-sdk.sh PREFIX   (exit 2 for a missing or unusable PREFIX)
set -e

say_usage() {
    echo "usage: scripts/install-sdk.sh PREFIX"
    echo "  builds the SDK (presets: ${SE_SDK_PRESETS:-release windows}) and installs it into" \
        "PREFIX, a folder of its own (made if missing)"
}
refuse() {
    echo "install-sdk.sh: $1" >&2
    say_usage >&2
    exit 2
}

[ $# -eq 1 ] || refuse "expected one argument, PREFIX; got $#"
case $1 in
"") refuse "PREFIX is empty" ;;
-h | --help)
    say_usage
    exit 0
    ;;
-*) refuse "'$1' is not a PREFIX (an option?); write ./$1 for a folder of that name" ;;
esac
[ ! -e "$1" ] || [ -d "$1" ] || refuse "PREFIX $1 exists and is not a folder"
tree=$(cd "$(dirname "$0")/.." && pwd -P)
# The checkout and what is in its build/ are refused before anything is made there, and again
# once PREFIX is made and its links resolved.
in_tree() {
    case $1/ in
    "$tree"/ | "$tree"/build/*)
        refuse "PREFIX $2 is the checkout or in its build/; choose a folder of its own"
        ;;
    esac
}
case $1 in
/*) in_tree "$1" "$1" ;;
*) in_tree "$(pwd -P)/$1" "$1" ;;
esac
mkdir -p "$1" 2>/dev/null || refuse "cannot make the folder PREFIX $1"
prefix=$(cd "$1" && pwd -P)
in_tree "$prefix" "$1"
presets=${SE_SDK_PRESETS:-release windows}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}

cd "$tree"
scripts/install-deps.sh
scripts/forget-moved-builds.sh
for preset in $presets; do
    build=build/$preset
    echo "== $preset: the SDK of $build"
    [ -f "$build/CMakeCache.txt" ] || cmake --preset "$preset"
    # The SDK's targets; the LV2 adapter and its Turtle generator only where they are configured
    # (Linux with Debian's lv2-dev).
    targets="se_sdk se_sdk_host fixture module-host"
    known=$(cmake --build "$build" --target help)
    for optional in se_sdk_lv2 se_lv2_ttl; do
        if echo "$known" | grep -qx "\.\.\. $optional"; then
            targets="$targets $optional"
        fi
    done
    # shellcheck disable=SC2086 # one word per target
    cmake --build "$build" --parallel "$jobs" --target $targets
    cmake --install "$build" --prefix "$prefix" --component sdk >/dev/null
    echo "installed $(wc -l <"$build/install_manifest_sdk.txt") files of $build (component sdk)"
done
echo "the SDK is in $prefix:"
for item in include/se_sdk include/se_fixture lib/linux-x86_64 lib/windows-x86 lib/cmake/SeSdk \
    lib/cmake/SeSdk/mingw-i686-posix.cmake lib/cmake/SeSdk/wine-run.sh bin/module-host \
    bin/module-host.exe bin/se-lv2-ttl; do
    if [ -e "$prefix/$item" ]; then
        echo "  $prefix/$item"
    fi
done
echo "build a module against it: cmake -DCMAKE_PREFIX_PATH=$prefix (templates/module/README.md)"
