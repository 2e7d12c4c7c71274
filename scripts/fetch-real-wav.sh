#!/bin/sh
# Fetches WAV files that nobody here wrote, from Debian's packages (alert and desktop sounds, a
# drum kit, two games' sounds, a WAV reader's test data), into build/real-wav/, for the
# comparison of the host's WAV reader with libsndfile (tests/host/readers/, outside_wavs_debian).
# Downloads the packages without installing them and keeps only their WAV files. Best effort:
# without the network the comparison is skipped, and this says so.
set -e
cd "$(dirname "$0")/.."
target=build/real-wav
mkdir -p build
# Two presets' tests may ask at once: one fetches, the other waits for it.
exec 9>build/real-wav.lock
flock 9
[ -f "$target/.complete" ] && exit 0
rm -rf "$target"
mkdir -p "$target/debs"
if ! (cd "$target/debs" && apt-get download alsa-utils sound-icons hydrogen-data tuxpaint-data \
        lbreakout2-data python3-scipy >/dev/null 2>&1); then
    echo "fetch-real-wav: could not download the packages;" \
         "the comparison of their WAV files will be skipped" >&2
    rm -rf "$target"
    exit 0
fi
for deb in "$target"/debs/*.deb; do
    name=$(basename "$deb" | sed 's/_.*//')
    dpkg-deb -x "$deb" "$target/unpacked"
    # Each package's WAV files under its own name, in the folders they ship in.
    (cd "$target/unpacked" && find . -type f -iname '*.wav' -print) | while read -r file; do
        mkdir -p "$target/files/$name/$(dirname "$file")"
        mv "$target/unpacked/$file" "$target/files/$name/$file"
    done
    rm -rf "$target/unpacked"
done
rm -rf "$target/debs"
echo "fetch-real-wav: $(find "$target/files" -type f | wc -l) WAV files in $target" >&2
touch "$target/.complete"
