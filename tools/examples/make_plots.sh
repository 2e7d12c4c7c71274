#!/bin/sh
# Renders every example through the native build and writes its plot to docs/images/, for the
# README and the user guide. Needs the native preset built.
set -e
cd "$(dirname "$0")/../.."
host=build/native/bin/module-host
tmp=$(mktemp -d)
for example in examples/*.mid examples/*.txt; do
    name=$(basename "$example")
    name=${name%.*}
    "$host" render build/native/bin/Module.so "$example" -o "$tmp/$name.wav" \
        --plot "docs/images/$name.svg" >/dev/null
done
rm -rf "$tmp"
