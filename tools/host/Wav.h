// Reading WAV files: the inputs module-host feeds to Stream pins, and the float WAV files it
// writes (RenderOutputs writes them), read back by tests and comparisons. Written by hand for the
// same reason as the MIDI reader: the Windows host has no library for it.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

/// One plain (RIFF) WAV file of 16-, 24- or 32-bit integer PCM or 32-bit float samples, read a
/// piece at a time, so that memory does not grow with the file. A pipe (a FIFO, `<(...)`) is
/// read once in order: chunks are skipped by reading, and samples are read forward only. Integer
/// samples are scaled by 2^-15, 2^-23 or 2^-31, exact after the one rounding to float: [-1, 1),
/// except that the largest 32-bit values round to 1.
class WavReader {
  public:
    /// Reads the header; on failure answers false and sets `error`, naming the file and what is
    /// wrong with it.
    bool Open(const std::string &path, std::string &error);
    /// The same for a file's bytes in memory; `name` names it in messages.
    bool OpenBytes(const std::string &bytes, const std::string &name, std::string &error);

    uint32_t SampleRate() const { return m_rate; }
    uint32_t Channels() const { return m_channels; }
    uint64_t Frames() const { return m_frames; }
    /// "16-bit integer", "32-bit float", ...
    std::string Format() const;

    /// Writes samples [first, first + count) of `channel` into `out`; 0 past the end. Answers
    /// false (with `error` set) when the file cannot be read.
    bool Read(uint32_t channel, uint64_t first, float *out, size_t count, std::string &error);

  private:
    bool ReadHeader(std::string &error);
    /// Reads `bytes` at the current offset; false at the end of the file.
    bool Take(void *to, size_t bytes);
    /// Goes to `offset`: seeks, or for a pipe reads up to it (never back). False past the end.
    bool MoveTo(uint64_t offset);

    std::unique_ptr<std::istream> m_file;
    std::string m_path;
    bool m_seekable = true;
    uint64_t m_size = 0; // bytes; UINT64_MAX for a pipe
    uint64_t m_at = 0;   // the offset the next read starts at
    uint32_t m_rate = 0;
    uint32_t m_channels = 0;
    uint32_t m_bits = 0;
    bool m_float = false;
    uint64_t m_data = 0;   // offset of the first sample in the file
    uint64_t m_frames = 0; // samples per channel
    std::vector<uint8_t> m_bytes;
};

/// Reads a whole 32-bit float WAV: its rate and every channel. On failure answers false and
/// sets `error`.
bool ReadWavFloat(const std::string &path, uint32_t &sampleRate,
                  std::vector<std::vector<float>> &channels, std::string &error);
