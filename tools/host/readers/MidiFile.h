// A reader of Standard MIDI Files (formats 0, 1 and 2, bare or wrapped in a RIFF RMID file).
//
// Written by hand: the Windows host must be one dependency-free executable and Debian offers no
// MIDI-file library for that target. It reads what common players read: running status goes on
// across meta events and sysex (the letter of the format cancels it there; shipped files rely on
// it), stray system bytes are skipped with their data bytes, and a header longer than 6 bytes is
// read up to its given length. Tracks of format 0 and 1 are merged by time (events at the same
// tick keep track order, then file order); format 2 tracks play one after another, each with its
// own tempo map. Ticks become samples through the exact tempo map, each event rounded once
// (half up) from its exact time, so nothing drifts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// One channel message of the file, at its exact sample.
struct MidiFileEvent {
    uint64_t sample;  // samples from the start of the file, rounded half up
    uint32_t message; // status in bits 0 to 7, data bytes in bits 8 to 15 and 16 to 23
    uint32_t tick;    // the file's own time, from the start of its track
    uint32_t track;   // track chunk index, from 0
};

/// A tempo change of the file, at its exact sample.
struct MidiFileTempo {
    uint64_t sample; // samples from the start of the file, rounded half up
    uint32_t microseconds_per_quarter;
};

struct MidiFile {
    uint16_t format = 0;
    uint16_t tracks = 0;
    int16_t division = 0; // ticks per quarter note, or negative SMPTE frames with ticks/frame
    std::vector<MidiFileEvent> events; // in playing order
    /// The tempo changes that time the events played (SMPTE divisions have none), in order.
    std::vector<MidiFileTempo> tempos;
    /// Where the music ends: the End of Track time of the longest track played (of the last
    /// one for format 2), or its last event where it has none. In samples, rounded half up.
    uint64_t end_sample = 0;
    /// What was read leniently (skipped system bytes, a long header), for the user.
    std::vector<std::string> warnings;
};

/// Parses `bytes` at `sampleRate` Hz. `track` 0 plays every track; N from 1 plays only the Nth
/// track chunk (with the tempo map of the whole file in formats 0 and 1, its own in format 2).
/// On failure answers false and sets `error` to what was wrong and at which byte offset.
bool ParseMidiFile(const std::vector<uint8_t> &bytes, uint32_t sampleRate, MidiFile &out,
                   std::string &error, uint32_t track = 0);

/// round(a * b / c) for c > 0, half up, exact for any 64-bit a and 32-bit b (the product may
/// need up to 96 bits; 32-bit targets have no 128-bit integer type). UINT64_MAX if too large.
uint64_t MulDivRound(uint64_t a, uint32_t b, uint64_t c);
