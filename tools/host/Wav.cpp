/*
 * Reads RIFF WAV data from a file, a pipe or a memory buffer and hands out one channel at a time
 * as floats. Both ways of opening set the stream, its size and whether it can seek, then run
 * ReadHeader, which walks the chunks and leaves the sample layout, data offset and frame count for
 * Read. Byte access goes through MoveTo and Take, which share the offset m_at, so the same parsing
 * serves a pipe that cannot go back. An open must succeed before Read, which divides by the frame
 * size the header supplies.
 */
#include "Wav.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

// Little-endian, built byte by byte so that neither the host's byte order nor alignment matters:
// 34 12 gives 0x1234.
uint16_t Get16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Get32(const uint8_t *p) {
    // Each byte is widened before its shift: promoted to int and shifted by 24, it could reach the
    // sign bit.
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

} // namespace

bool WavReader::Open(const std::string &path, std::string &error) {
    m_path = path;
    // Opening a directory succeeds on Linux; reading it then fails as if it held no header.
    struct stat node;
    if (stat(path.c_str(), &node) == 0 && S_ISDIR(node.st_mode)) {
        error = path + " is a directory, not a WAV file";
        return false;
    }
    auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!*file) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // A pipe cannot seek: it is read once, in order, its size unknown.
    m_seekable = static_cast<bool>(file->seekg(0, std::ios::end));
    m_size = m_seekable ? static_cast<uint64_t>(file->tellg()) : UINT64_MAX;
    // The failed seek of a pipe leaves failbit set, and reads would fail until it is cleared.
    file->clear();
    if (m_seekable)
        file->seekg(0);
    m_file = std::move(file);
    return ReadHeader(error);
}

bool WavReader::OpenBytes(const std::string &bytes, const std::string &name, std::string &error) {
    m_path = name;
    m_file = std::make_unique<std::istringstream>(bytes, std::ios::binary);
    m_seekable = true;
    m_size = bytes.size();
    return ReadHeader(error);
}

// A short read counts as a failure, and m_at moves only after a full one.
bool WavReader::Take(void *to, size_t bytes) {
    if (!m_file->read(static_cast<char *>(to), static_cast<std::streamsize>(bytes)))
        return false;
    m_at += bytes;
    return true;
}

bool WavReader::MoveTo(uint64_t offset) {
    if (m_seekable) {
        // Exactly the size is allowed: the last chunk may end where the file does.
        if (offset > m_size)
            return false;
        // A read that ran past the end leaves failbit set, which would make the seek fail too.
        m_file->clear();
        m_at = offset;
        return static_cast<bool>(m_file->seekg(static_cast<std::streamoff>(offset)));
    }
    char skipped[4096];
    // Skipping 10000 bytes takes reads of 4096, 4096 and 1808. With an offset already passed the
    // loop does not run and the last test answers false.
    while (m_at < offset)
        if (!Take(skipped, static_cast<size_t>(std::min<uint64_t>(sizeof skipped, offset - m_at))))
            return false;
    return m_at == offset;
}

// Stops at the data chunk without reading its samples, so a pipe is left at the first of them. The
// fmt chunk has to come earlier, because the frame count is derived from its channels and bits.
bool WavReader::ReadHeader(std::string &error) {
    const std::string &path = m_path;
    m_at = 0;
    uint8_t head[12];
    if (!Take(head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0) {
        error = path + " is not a WAV file (no RIFF WAVE header)";
        return false;
    }
    // Every offset and sum in 64 bits: a chunk length near 2^32 passes a 32-bit size_t.
    const uint64_t size = m_size; // UINT64_MAX for a pipe: bounded by what it holds
    bool have_format = false;
    uint64_t pos = 12;
    while (true) {
        uint8_t chunk[8];
        // The size test also keeps size - body from wrapping further down. A pipe's end shows as a
        // failed MoveTo or Take instead.
        if (pos + 8 > size || !MoveTo(pos) || !Take(chunk, sizeof chunk)) {
            error = path + (have_format ? " has no data chunk" : " has no fmt chunk");
            return false;
        }
        const uint32_t length = Get32(chunk + 4);
        const uint64_t body = pos + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // At most 40 bytes are kept; the rest of a longer chunk is skipped by the next MoveTo.
            uint8_t f[40] = {};
            if (length < 16 || length > size - body ||
                !Take(f, std::min<uint32_t>(length, sizeof f))) {
                error = path + ": the fmt chunk is truncated (" + std::to_string(length) +
                        " bytes declared)";
                return false;
            }
            uint16_t tag = Get16(f);
            if (tag == kFormatExtensible && length >= 40)
                tag = Get16(f + 24); // the sub-format GUID starts with the plain tag
            m_channels = Get16(f + 2);
            m_rate = Get32(f + 4);
            const uint16_t align = Get16(f + 12);
            m_bits = Get16(f + 14);
            m_float = tag == kFormatFloat;
            const bool known =
                (tag == kFormatPcm && (m_bits == 16 || m_bits == 24 || m_bits == 32)) ||
                (tag == kFormatFloat && m_bits == 32);
            if (!known) {
                error = path + ": format " + std::to_string(tag) + " with " +
                        std::to_string(m_bits) +
                        "-bit samples is not read (16-, 24- or 32-bit integer PCM, or 32-bit "
                        "float)";
                return false;
            }
            // Zero channels would make the frame size 0, a divisor below and in Read. The align
            // must match tightly packed samples: stereo 24-bit needs 2 * 3 = 6, so samples in
            // wider containers are refused.
            if (m_channels == 0 || m_rate == 0 || align != m_channels * (m_bits / 8)) {
                error = path + ": the fmt chunk is malformed (" + std::to_string(m_channels) +
                        " channels, " + std::to_string(m_rate) + " Hz, block align " +
                        std::to_string(align) + ")";
                return false;
            }
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) {
                error = path + ": the data chunk comes before the fmt chunk";
                return false;
            }
            // For a pipe the remaining size is unknown and this does not trigger; Read reports the
            // shortfall when it gets there.
            if (length > size - body) {
                error = path + " is truncated: its data chunk declares " + std::to_string(length) +
                        " bytes, the file holds " + std::to_string(size - body) + " after it";
                return false;
            }
            const uint32_t align = m_channels * (m_bits / 8);
            if (length % align != 0) {
                error = path + " is truncated: its data chunk of " + std::to_string(length) +
                        " bytes ends inside a sample frame of " + std::to_string(align) + " bytes";
                return false;
            }
            m_data = body;
            // 88200 bytes of 16-bit stereo, 4 to a frame, are 22050 frames. An empty data chunk is
            // accepted and gives 0.
            m_frames = length / align;
            return true;
        } else if (length > size - body || !MoveTo(body + length)) {
            std::string id;
            for (size_t i = 0; i < 4; ++i)
                id += chunk[i] >= 0x20 && chunk[i] < 0x7F ? static_cast<char>(chunk[i]) : '?';
            error = path + ": the \"" + id + "\" chunk at byte offset " + std::to_string(pos) +
                    " declares " + std::to_string(length) +
                    " bytes and runs past the end of the file" +
                    (m_seekable ? " (" + std::to_string(size) + " bytes)" : "");
            return false;
        }
        // Chunks start at even offsets, so an odd length is followed by a pad byte it does not
        // count: a body at 44 of 5 bytes puts the next chunk at 50.
        pos = body + length + (length & 1u);
    }
}

// ReadWavFloat compares this text with "32-bit float", so a change of wording must be made there
// too.
std::string WavReader::Format() const {
    return std::to_string(m_bits) + (m_float ? "-bit float" : "-bit integer");
}

// The caller keeps channel below Channels(): it is used as a byte offset without a check.
bool WavReader::Read(uint32_t channel, uint64_t first, float *out, size_t count,
                     std::string &error) {
    // With 100 frames, first 90 and count 32, 10 samples are read and the other 22 are set to 0.
    const uint64_t available = first < m_frames ? m_frames - first : 0;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(available, count));
    std::fill(out + take, out + count, 0.0f);
    const uint32_t width = m_bits / 8;
    const uint32_t align = m_channels * width;
    const uint64_t from = m_data + first * align;
    // Each read consumes whole frames, every channel included. A pipe therefore serves one channel
    // for a given range, and a second channel over the same frames ends here.
    if (take > 0 && !m_seekable && from < m_at) {
        error = "cannot read sample " + std::to_string(first) + " of " + m_path +
                " again: it is a pipe, read once in order";
        return false;
    }
    // A piece at a time, so memory stays small whatever the channel count.
    const size_t piece = std::max<size_t>(1, 65536 / align);
    for (size_t done = 0; done < take;) {
        const size_t frames = std::min(piece, take - done);
        m_bytes.resize(frames * align);
        if (!MoveTo(from + uint64_t{done} * align) || !Take(m_bytes.data(), m_bytes.size())) {
            error = "cannot read " + m_path + " at sample " + std::to_string(first + done) +
                    (m_seekable ? std::string()
                                : ": the pipe ended before the " + std::to_string(m_frames) +
                                      " samples its data chunk declares");
            return false;
        }
        // Starts at the channel's sample in the first frame, then steps a whole frame at a time
        // over the other channels.
        const uint8_t *p = m_bytes.data() + channel * width;
        for (size_t i = done; i < done + frames; ++i, p += align) {
            if (m_float) {
                // The stored bits are kept as they are, without scaling or clamping, so NaN and
                // values beyond 1 come through.
                const uint32_t bits = Get32(p);
                std::memcpy(&out[i], &bits, sizeof bits);
            } else if (m_bits == 16) {
                // The cast to int16_t restores the sign: 0x8000 becomes -32768 and so -1, 0x4000
                // becomes 0.5.
                out[i] = static_cast<float>(static_cast<int16_t>(Get16(p))) * 0x1p-15f;
            } else if (m_bits == 24) {
                // The three bytes as the top of a 32-bit word keep the sign; then scale by 2^-31.
                const uint32_t word =
                    uint32_t{p[0]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 24;
                // Bytes 00 00 40 make the word 0x40000000, which scales to 0.5.
                out[i] = static_cast<float>(static_cast<int32_t>(word)) * 0x1p-31f;
            } else {
                out[i] = static_cast<float>(static_cast<int32_t>(Get32(p))) * 0x1p-31f;
            }
        }
        done += frames;
    }
    return true;
}

// Goes back to the first frame for each channel, so a file with samples in several channels has to
// be seekable. After a failed read, the channels already read stay filled.
bool ReadWavFloat(const std::string &path, uint32_t &sampleRate,
                  std::vector<std::vector<float>> &channels, std::string &error) {
    WavReader reader;
    if (!reader.Open(path, error))
        return false;
    if (reader.Format() != "32-bit float") {
        error = path + " does not hold 32-bit float samples";
        return false;
    }
    sampleRate = reader.SampleRate();
    channels.assign(reader.Channels(), std::vector<float>(static_cast<size_t>(reader.Frames())));
    for (uint32_t c = 0; c < reader.Channels(); ++c)
        if (!reader.Read(c, 0, channels[c].data(), channels[c].size(), error))
            return false;
    return true;
}
