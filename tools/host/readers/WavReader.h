// Reading WAV files: the inputs module-host feeds to Stream pins, and the float WAV files it
// writes (RenderOutputs writes them), read back by tests and comparisons. Written by hand for the
// same reason as the MIDI reader: the Windows host has no library for it.
#pragma once

#include "tools/host/readers/PipeSpool.h"
#include "tools/host/readers/WavFormats.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

/// One WAV file read a piece at a time, so that memory does not grow with the file: RIFF, RIFX
/// (big-endian) or RF64 (64-bit sizes in ds64), of 8-bit unsigned, 16-, 24- or 32-bit
/// integer (any valid bits, scaled by the container), 32- or 64-bit float, A-law or mu-law
/// samples, plain or WAVE_FORMAT_EXTENSIBLE; each converted to float exactly as libsndfile's
/// float reads convert it. Compressed encodings and other containers are refused by name.
/// A data size past the end of the file (a streaming writer's placeholder, or a file cut short)
/// means the frames the file holds, with a note; so does a placeholder of 0 with samples after
/// it. A partial last frame is dropped with a note.
/// A pipe (a FIFO, `<(...)`, "-" for standard input) cannot seek and its header may hold a
/// placeholder length: it is read before the render starts, whole or as far as ReadOnly asks,
/// into memory up to kPipeMemory bytes, past that into an unnamed temporary file (PipeSpool),
/// so memory stays flat (on Windows, kPipeMemory at most).
class WavReader {
  public:
#if defined(_WIN32)
    static constexpr size_t kPipeMemory = size_t{256} << 20; // a pipe's bytes, all in memory
#else
    static constexpr size_t kPipeMemory = size_t{16} << 20; // a pipe's bytes kept in memory
#endif
    /// Reads the header; on failure answers false and sets `error`, naming the file once and
    /// what is wrong with it. Notes on what was read in place of what the header says go to
    /// the note sink.
    bool Open(const std::string &path, std::string &error);
    /// The same for a file's bytes in memory; `name` names it in messages.
    bool OpenBytes(const std::string &bytes, const std::string &name, std::string &error);
    /// Where notes go (each a sentence naming the file); standard error by default, with
    /// module-host's prefix. Set before Open.
    void OnNote(std::function<void(const std::string &)> sink) {
        m_note = std::move(sink);
    }
    /// The bytes of a pipe kept in memory (kPipeMemory unless a test sets fewer). Set before Open.
    void SetPipeMemory(size_t bytes) {
        m_pipe_memory = bytes;
    }
    /// A pipe is read only as far as the first `frames(rate)` frames, `rate` the file's (0: to
    /// its end); Frames() then counts no further. A file that can seek is read as it stands.
    /// Set before Open.
    void ReadOnly(std::function<uint64_t(uint32_t rate)> frames) {
        m_wanted = std::move(frames);
    }

    uint32_t SampleRate() const {
        return m_rate;
    }
    uint32_t Channels() const {
        return m_channels;
    }
    uint64_t Frames() const {
        return m_frames;
    }
    /// "16-bit integer", "32-bit float", "8-bit unsigned integer", "A-law", ...
    std::string Format() const;
    /// True for samples that cannot pass [-1, 1]: every encoding but float.
    bool Bounded() const {
        return m_encoding != WavEncoding::Float;
    }

    /// Writes samples [first, first + count) of `channel` into `out`; 0 past the end. Answers
    /// false (with `error` set) when the file cannot be read.
    bool Read(uint32_t channel, uint64_t first, float *out, size_t count, std::string &error);

  private:
    /// Reads the chunks up to the data chunk; on failure sets `error` as Open does.
    bool ReadHeader(std::string &error);
    /// The first 12 bytes: RIFF, RIFX or RF64 and WAVE; else `error` names what it is.
    bool ReadForm(std::string &error);
    /// The message for a `id` chunk of `length` bytes at `body` that runs past the end of the
    /// file or holds fewer than `least` bytes.
    std::string ShortChunk(const char *id, uint64_t length, uint64_t body, uint64_t least) const;
    /// The ds64 chunk of an RF64 file, `length` bytes at `body`: the 64-bit data size.
    bool ReadSizes(uint64_t length, uint64_t body, std::string &error);
    /// The fmt chunk of `length` bytes, at `body` and the current offset: the sample format.
    bool ReadFormat(uint64_t length, uint64_t body, std::string &error);
    /// The encoding of format `tag` with `bits` bits per sample; false (with `error`) when it
    /// is not read.
    bool ChooseEncoding(uint16_t tag, uint32_t bits, std::string &error);
    /// The data chunk of `length` declared bytes at `body`: where the samples are, how many.
    /// False (with `error`) when a pipe cannot be read as far as they go.
    bool ReadData(uint64_t length, uint64_t body, std::string &error);
    /// 24 bits in 4 bytes a channel under the plain PCM tag: 32-bit containers, floats, or 3
    /// bytes a channel and a wrong block align, as the `bytes` of samples at `body` look.
    void GuessContainer(uint64_t body, uint64_t bytes);
    /// True when the bytes at `offset` begin a chunk that ends within the file.
    bool ChunkAt(uint64_t offset);
    /// Reads `bytes` at the current offset; false at the end of the file.
    bool Take(void *to, size_t bytes);
    /// Goes to `offset`; false past the end of the file.
    bool MoveTo(uint64_t offset);
    /// For a pipe, reads on until `end` bytes are kept or it ends (m_size follows); false with
    /// `error` when it cannot. Moves the read position: MoveTo after it.
    bool Reach(uint64_t end, std::string &error);
    /// The file, or what is kept of the pipe.
    std::istream &In();
    uint32_t Field32(const uint8_t *p) const; // in the file's byte order
    uint16_t Field16(const uint8_t *p) const;
    void Note(const std::string &text) const;

    std::unique_ptr<std::istream> m_file; // the file; null for a pipe
    std::unique_ptr<PipeSpool> m_spool;   // a pipe's bytes
    std::string m_path;
    std::function<void(const std::string &)> m_note;
    std::function<uint64_t(uint32_t)> m_wanted; // frames a pipe is read for; empty: all
    size_t m_pipe_memory = kPipeMemory;         // bytes of a pipe kept in memory
    bool m_big = false;                         // RIFX: every field and sample big-endian
    bool m_rf64 = false;                        // RF64: sizes of 0xFFFFFFFF are in the ds64 chunk
    uint32_t m_form_size = 0;                   // the size the RIFF header declares, in bytes
    uint64_t m_rf64_data = 0;                   // the data size the ds64 chunk gives, bytes
    uint64_t m_size = 0;                        // bytes
    uint32_t m_rate = 0;
    uint32_t m_channels = 0;
    uint32_t m_bits = 0;  // the fmt chunk's bits per sample (the container's, when extensible)
    uint32_t m_width = 0; // bytes of one sample
    uint32_t m_frame = 0; // bytes of one frame: every channel's sample
    WavEncoding m_encoding = WavEncoding::Integer;
    bool m_guess = false;  // 24 bits in 4 bytes a channel: the samples decide the container
    uint64_t m_data = 0;   // offset of the first sample in the file
    uint64_t m_frames = 0; // samples per channel
    std::vector<uint8_t> m_bytes;
};

/// Reads a whole 32-bit float WAV: its rate and every channel. On failure answers false and
/// sets `error`.
bool ReadWavFloat(const std::string &path, uint32_t &sampleRate,
                  std::vector<std::vector<float>> &channels, std::string &error);
