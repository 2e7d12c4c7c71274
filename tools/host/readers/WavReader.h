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
/// piece at a time, so that memory does not grow with the file. A pipe (a FIFO, `<(...)`) cannot
/// seek and its header may hold a placeholder length: it is read whole into memory (up to
/// kPipeLimit bytes), and its data chunk holds the frames the pipe held. Integer
/// samples are scaled by 2^-15, 2^-23 or 2^-31, exact after the one rounding to float: [-1, 1),
/// except that the largest 32-bit values round to 1.
class WavReader {
  public:
    static constexpr size_t kPipeLimit = size_t{256} << 20; // bytes read from a pipe at most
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
    /// Reads the chunks up to the data chunk; on failure sets `error` as Open does.
    bool ReadHeader(std::string &error);
    /// The fmt chunk of `length` bytes, at `body` and the current offset: the sample format.
    bool ReadFormat(uint32_t length, uint64_t body, std::string &error);
    /// The data chunk of `length` declared bytes at `body`: where the samples are, how many.
    bool ReadData(uint32_t length, uint64_t body, std::string &error);
    /// Reads `bytes` at the current offset; false at the end of the file.
    bool Take(void *to, size_t bytes);
    /// Goes to `offset`; false past the end of the file.
    bool MoveTo(uint64_t offset);

    std::unique_ptr<std::istream> m_file; // the file, or a pipe's bytes in memory
    std::string m_path;
    bool m_pipe = false; // read whole from a pipe: a data length past its end is a placeholder
    uint64_t m_size = 0; // bytes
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
