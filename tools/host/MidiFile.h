// A strict reader of Standard MIDI Files, formats 0 and 1.
//
// Written by hand: the Windows host must be one dependency-free executable and Debian offers no
// MIDI-file library for that target. Tracks are merged by time (events at the same tick keep
// track order, then file order); running status is honoured and cancelled by sysex and meta
// events; sysex and meta events other than tempo are skipped; ticks become samples through the
// exact tempo map, each event rounded once from its exact time, so nothing drifts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// One channel message of the file, at its exact sample.
struct MidiFileEvent {
    uint64_t sample;  // samples from the start of the file, rounded to nearest
    uint32_t message; // status in bits 0 to 7, data bytes in bits 8 to 15 and 16 to 23
    uint32_t tick;    // the file's own time, for messages
    uint32_t track;   // track chunk index, from 0
};

struct MidiFile {
    uint16_t format = 0;
    uint16_t tracks = 0;
    int16_t division = 0; // ticks per quarter note, or negative SMPTE frames with ticks/frame
    std::vector<MidiFileEvent> events; // in playing order
};

/// Parses `bytes` as a Standard MIDI File at `sampleRate` Hz. On failure answers false and
/// sets `error` to what was wrong and at which byte offset.
bool ParseMidiFile(const std::vector<uint8_t> &bytes, uint32_t sampleRate, MidiFile &out,
                   std::string &error);

/// round(a * b / c) for c > 0, exact for any 64-bit a and 32-bit b (the product may need up to
/// 96 bits; 32-bit targets have no 128-bit integer type).
uint64_t MulDivRound(uint64_t a, uint32_t b, uint64_t c);
