// Reading back the 32-bit float WAV files that module-host writes (RenderOutputs writes them),
// for tests and comparisons. Written by hand for the same reason as the MIDI reader: the
// Windows host has no library for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// Reads a plain (RIFF) 32-bit float WAV: its rate and every channel. On failure answers
/// false and sets `error`.
bool ReadWavFloat(const std::string &path, uint32_t &sampleRate,
                  std::vector<std::vector<float>> &channels, std::string &error);
