#!/bin/sh
# Fetches MIDI files that nobody here wrote, from Debian's packages (game music), into
# build/real-midi/, for the comparison with an independent reader (tests/host/readers/CMakeLists.txt,
# real_midi_files). Downloads the packages without installing them. Best effort: without the
# network the comparison is skipped, and this says so.
set -e
cd "$(dirname "$0")/.."
target=build/real-midi
[ -f "$target/.complete" ] && exit 0
rm -rf "$target"
mkdir -p "$target/debs"
if ! (cd "$target/debs" && apt-get download planetblupi-music-midi openttd-openmsx >/dev/null 2>&1); then
    echo "fetch-real-midi: could not download the packages; the real-file comparison will be skipped" >&2
    rm -rf "$target"
    exit 0
fi
for deb in "$target"/debs/*.deb; do
    dpkg-deb -x "$deb" "$target/files"
done
rm -rf "$target/debs"
echo "fetch-real-midi: $(find "$target/files" -iname '*.mid' | wc -l) MIDI files in $target" >&2
touch "$target/.complete"
