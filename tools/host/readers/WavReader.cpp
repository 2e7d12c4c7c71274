#include "tools/host/readers/WavReader.h"

#include "tools/host/readers/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

uint16_t Get16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Get32(const uint8_t *p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

} // namespace

bool WavReader::Open(const std::string &path, std::string &error) {
    m_path = path;
    if (IsDirectory(path)) {
        error = path + " is a directory, not a WAV file";
        return false;
    }
    auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!*file) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (file->seekg(0, std::ios::end)) {
        m_size = static_cast<uint64_t>(file->tellg());
        file->seekg(0);
        m_file = std::move(file);
        return ReadHeader(error);
    }
    // A pipe cannot seek, and its writer could not go back to put the data's length in the
    // header: it is read whole first, so that its length is known before the render starts.
    file->clear();
    std::string bytes;
    char piece[65536];
    while (file->read(piece, sizeof piece) || file->gcount() > 0) {
        bytes.append(piece, static_cast<size_t>(file->gcount()));
        if (bytes.size() > kPipeLimit) {
            error = path + " is a pipe of more than " + std::to_string(kPipeLimit >> 20) +
                    " MiB: write it to a file to read it";
            return false;
        }
    }
    if (file->bad()) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    m_pipe = true;
    m_size = bytes.size();
    m_file = std::make_unique<std::istringstream>(std::move(bytes), std::ios::binary);
    return ReadHeader(error);
}

bool WavReader::OpenBytes(const std::string &bytes, const std::string &name, std::string &error) {
    m_path = name;
    m_file = std::make_unique<std::istringstream>(bytes, std::ios::binary);
    m_size = bytes.size();
    return ReadHeader(error);
}

bool WavReader::Take(void *to, size_t bytes) {
    return static_cast<bool>(
        m_file->read(static_cast<char *>(to), static_cast<std::streamsize>(bytes)));
}

bool WavReader::MoveTo(uint64_t offset) {
    m_file->clear();
    return offset <= m_size && m_file->seekg(static_cast<std::streamoff>(offset));
}

bool WavReader::ReadHeader(std::string &error) {
    uint8_t head[12];
    if (!Take(head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0) {
        error = m_path + " is not a WAV file (no RIFF WAVE header)";
        return false;
    }
    // Every offset and sum in 64 bits: a chunk length near 2^32 passes a 32-bit size_t.
    const uint64_t size = m_size;
    bool have_format = false;
    uint64_t pos = 12;
    while (true) {
        uint8_t chunk[8];
        if (pos + 8 > size || !MoveTo(pos) || !Take(chunk, sizeof chunk)) {
            error = m_path + (have_format ? " has no data chunk" : " has no fmt chunk");
            return false;
        }
        const uint32_t length = Get32(chunk + 4);
        const uint64_t body = pos + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (!ReadFormat(length, body, error))
                return false;
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) {
                error = m_path + ": the data chunk comes before the fmt chunk";
                return false;
            }
            return ReadData(length, body, error);
        } else if (length > size - body || !MoveTo(body + length)) {
            std::string id;
            for (size_t i = 0; i < 4; ++i)
                id += chunk[i] >= 0x20 && chunk[i] < 0x7F ? static_cast<char>(chunk[i]) : '?';
            error = m_path + ": the \"" + id + "\" chunk at byte offset " + std::to_string(pos) +
                    " declares " + std::to_string(length) +
                    " bytes and runs past the end of the file (" + std::to_string(size) + " bytes)";
            return false;
        }
        pos = body + length + (length & 1u);
    }
}

bool WavReader::ReadFormat(uint32_t length, uint64_t body, std::string &error) {
    uint8_t f[40] = {};
    if (length < 16 || length > m_size - body || !Take(f, std::min<uint32_t>(length, sizeof f))) {
        error =
            m_path + ": the fmt chunk is truncated (" + std::to_string(length) + " bytes declared)";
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
    const bool known = (tag == kFormatPcm && (m_bits == 16 || m_bits == 24 || m_bits == 32)) ||
                       (tag == kFormatFloat && m_bits == 32);
    if (!known) {
        error = m_path + ": format " + std::to_string(tag) + " with " + std::to_string(m_bits) +
                "-bit samples is not read (16-, 24- or 32-bit integer PCM, or 32-bit float)";
        return false;
    }
    if (m_channels == 0 || m_rate == 0 || align != m_channels * (m_bits / 8)) {
        error = m_path + ": the fmt chunk is malformed (" + std::to_string(m_channels) +
                " channels, " + std::to_string(m_rate) + " Hz, block align " +
                std::to_string(align) + ")";
        return false;
    }
    return true;
}

bool WavReader::ReadData(uint32_t length, uint64_t body, std::string &error) {
    const uint64_t size = m_size;
    const uint32_t align = m_channels * (m_bits / 8);
    if (length > size - body && m_pipe) {
        // A placeholder (0xFFFFFFFF, or sox's 0x7FFFF000): the frames the pipe held.
        length = static_cast<uint32_t>((size - body) / align * align);
    } else if (length > size - body) {
        error = m_path + " is truncated: its data chunk declares " + std::to_string(length) +
                " bytes, the file holds " + std::to_string(size - body) + " after it";
        return false;
    }
    if (length % align != 0) {
        error = m_path + " is truncated: its data chunk of " + std::to_string(length) +
                " bytes ends inside a sample frame of " + std::to_string(align) + " bytes";
        return false;
    }
    m_data = body;
    m_frames = length / align;
    return true;
}

std::string WavReader::Format() const {
    return std::to_string(m_bits) + (m_float ? "-bit float" : "-bit integer");
}

bool WavReader::Read(uint32_t channel, uint64_t first, float *out, size_t count,
                     std::string &error) {
    const uint64_t available = first < m_frames ? m_frames - first : 0;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(available, count));
    std::fill(out + take, out + count, 0.0f);
    const uint32_t width = m_bits / 8;
    const uint32_t align = m_channels * width;
    const uint64_t from = m_data + first * align;
    // A piece at a time, so memory stays small whatever the channel count.
    const size_t piece = std::max<size_t>(1, 65536 / align);
    for (size_t done = 0; done < take;) {
        const size_t frames = std::min(piece, take - done);
        m_bytes.resize(frames * align);
        if (!MoveTo(from + uint64_t{done} * align) || !Take(m_bytes.data(), m_bytes.size())) {
            error = "cannot read " + m_path + " at sample " + std::to_string(first + done);
            return false;
        }
        const uint8_t *p = m_bytes.data() + channel * width;
        for (size_t i = done; i < done + frames; ++i, p += align) {
            if (m_float) {
                const uint32_t bits = Get32(p);
                std::memcpy(&out[i], &bits, sizeof bits);
            } else if (m_bits == 16) {
                out[i] = static_cast<float>(static_cast<int16_t>(Get16(p))) * 0x1p-15f;
            } else if (m_bits == 24) {
                // The three bytes as the top of a 32-bit word keep the sign; then scale by 2^-31.
                const uint32_t word =
                    uint32_t{p[0]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 24;
                out[i] = static_cast<float>(static_cast<int32_t>(word)) * 0x1p-31f;
            } else {
                out[i] = static_cast<float>(static_cast<int32_t>(Get32(p))) * 0x1p-31f;
            }
        }
        done += frames;
    }
    return true;
}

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
