#include "Wav.h"

#include "OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

void Put16(std::vector<uint8_t> &out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t> &out, uint32_t value) {
    Put16(out, value & 0xFFFFu);
    Put16(out, value >> 16);
}

void PutTag(std::vector<uint8_t> &out, const char *tag) {
    out.insert(out.end(), tag, tag + 4);
}

uint32_t Get32(const uint8_t *p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

} // namespace

bool WriteWavFloat(const std::string &path, uint32_t sampleRate,
                   const std::vector<std::vector<float>> &channels, std::string &error) {
    const uint32_t channel_count = static_cast<uint32_t>(channels.size());
    const uint64_t frames = channels.empty() ? 0 : channels[0].size();
    const uint64_t data_bytes = frames * channel_count * 4;
    if (channel_count == 0 || channel_count > 0xFFFF) {
        error = "cannot write " + path + ": the module has no output Stream pin";
        return false;
    }
    if (data_bytes > 0xFFFFFFFFull - 64) {
        error = "cannot write " + path + ": the render is too long for a WAV file";
        return false;
    }
    std::vector<uint8_t> header;
    PutTag(header, "RIFF");
    Put32(header, static_cast<uint32_t>(4 + (8 + 18) + (8 + 4) + 8 + data_bytes));
    PutTag(header, "WAVE");
    PutTag(header, "fmt ");
    Put32(header, 18);
    Put16(header, 3); // IEEE float
    Put16(header, channel_count);
    Put32(header, sampleRate);
    Put32(header, sampleRate * channel_count * 4);
    Put16(header, channel_count * 4);
    Put16(header, 32);
    Put16(header, 0); // no extension
    PutTag(header, "fact");
    Put32(header, 4);
    Put32(header, static_cast<uint32_t>(frames));
    PutTag(header, "data");
    Put32(header, static_cast<uint32_t>(data_bytes));

    OutputFile file(path);
    if (!file.Open(error))
        return false;
    file.Write(header.data(), header.size());
    std::vector<uint8_t> chunk;
    chunk.reserve(4096 * 4 * channel_count);
    for (uint64_t i = 0; i < frames; ++i) {
        for (const std::vector<float> &channel : channels) {
            uint32_t bits;
            std::memcpy(&bits, &channel[i], sizeof bits);
            Put32(chunk, bits);
        }
        if (chunk.size() >= 4096 * 4 || i + 1 == frames) {
            file.Write(chunk.data(), chunk.size());
            chunk.clear();
        }
    }
    return file.Commit(error);
}

bool ReadWavFloat(const std::string &path, uint32_t &sampleRate,
                  std::vector<std::vector<float>> &channels, std::string &error) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        error = path + " is not a WAV file";
        return false;
    }
    uint32_t channel_count = 0;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const uint32_t size = Get32(&bytes[pos + 4]);
        const size_t body = pos + 8;
        if (size > bytes.size() - body)
            break;
        if (std::memcmp(&bytes[pos], "fmt ", 4) == 0 && size >= 16) {
            if ((bytes[body] | (bytes[body + 1] << 8)) != 3 || bytes[body + 14] != 32) {
                error = path + " does not hold 32-bit float samples";
                return false;
            }
            channel_count = bytes[body + 2] | (bytes[body + 3] << 8);
            sampleRate = Get32(&bytes[body + 4]);
        } else if (std::memcmp(&bytes[pos], "data", 4) == 0 && channel_count > 0) {
            const size_t frames = size / (4 * channel_count);
            channels.assign(channel_count, std::vector<float>(frames));
            for (size_t i = 0; i < frames; ++i)
                for (uint32_t c = 0; c < channel_count; ++c) {
                    const uint32_t bits = Get32(&bytes[body + (i * channel_count + c) * 4]);
                    std::memcpy(&channels[c][i], &bits, sizeof bits);
                }
            return true;
        }
        pos = body + size + (size & 1u);
    }
    error = path + " has no data chunk";
    return false;
}
