// WAV output: 32-bit float samples, one channel per output. Written by hand for the same
// reason as the MIDI reader: the Windows host has no library for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// Writes `channels` (all of one length) interleaved to `path`. On failure answers false and
/// sets `error`.
bool WriteWavFloat(const std::string &path, uint32_t sampleRate,
                   const std::vector<std::vector<float>> &channels, std::string &error);

/// Reads back a file written by WriteWavFloat (for tests and comparisons).
bool ReadWavFloat(const std::string &path, uint32_t &sampleRate,
                  std::vector<std::vector<float>> &channels, std::string &error);
