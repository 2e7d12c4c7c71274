#include "Wav.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

uint32_t Get32(const uint8_t *p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

} // namespace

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
