#!/bin/sh
# A copied tree's build folder: CMake refuses it as it stands (the fault), and after
# scripts/forget-moved-builds.sh it configures and builds again, with the header it now
# includes tracked, a file of the user's in it kept, and a folder made in the copy left alone.
# Usage: moved_build_test.sh SOURCE_DIR WORK_DIR
set -e
script="$1/scripts/forget-moved-builds.sh"
work="$2"
rm -rf "$work"
mkdir -p "$work/a"
cd "$work/a"
printf 'cmake_minimum_required(VERSION 3.25)\nproject(moved CXX)\nadd_executable(t t.cpp)\n' \
    > CMakeLists.txt
printf '#include "t.h"\nint main() { return VALUE; }\n' > t.cpp
echo '#define VALUE 0' > t.h
cmake -S . -B build/x > /dev/null
cmake --build build/x > /dev/null
echo "a render of the user's" > build/x/keep.wav
cp -a "$work/a" "$work/b"
rm -rf "$work/a" # moved, not only copied: the old paths lead nowhere
cd "$work/b"
cmake -S . -B build/y > /dev/null # made in the copy: stays

fail() {
    echo "FAILED  $1" >&2
    exit 1
}
if cmake -S . -B build/x > "$work/refused.txt" 2>&1; then
    fail "CMake configured the copied build folder as it stood: the test shows nothing"
fi
grep -q "is different than the directory" "$work/refused.txt" || fail "CMake refused otherwise: $(cat "$work/refused.txt")"
echo "ok      CMake refuses the copied build folder"

"$script" "$work/b" 2> "$work/said.txt"
grep -q "build/x was configured as $work/a/build/x" "$work/said.txt" || fail "the script did not name the folder: $(cat "$work/said.txt")"
grep -q "build/y" "$work/said.txt" && fail "the script named a folder made in this tree"
[ -f build/y/CMakeCache.txt ] || fail "the folder made in this tree lost its cache"
[ -f build/x/keep.wav ] || fail "the user's file in the build folder is gone"
echo "ok      the script names the copied folder and keeps the rest"

echo '#define VALUE 3' > t.h
cmake -S . -B build/x > /dev/null
cmake --build build/x > /dev/null
status=0
build/x/t || status=$?
[ "$status" -eq 3 ] || fail "the rebuilt program does not use the copy's header (exit $status)"
echo "ok      the copied folder configures and builds again"
echo "3 passed, 0 failed"
