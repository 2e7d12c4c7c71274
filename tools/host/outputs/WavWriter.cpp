#include "tools/host/outputs/WavWriter.h"

#include <cstddef>

namespace {

void Put16(std::vector<uint8_t> &out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t> &out, uint32_t value) {
    Put16(out, value & 0xFFFFu);
    Put16(out, value >> 16);
}

void Put64(std::vector<uint8_t> &out, uint64_t value) {
    Put32(out, static_cast<uint32_t>(value));
    Put32(out, static_cast<uint32_t>(value >> 32));
}

void PutTag(std::vector<uint8_t> &out, const char *tag) {
    // Byte by byte: mingw's gcc 12 takes a range insert into this vector for an overflow.
    for (size_t i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(tag[i]));
}

} // namespace

std::vector<uint8_t> WavHeader(uint32_t rate, uint32_t channels, uint64_t frames, bool rf64) {
    const uint64_t data_bytes = frames * channels * 4;
    const uint64_t riff_size = 4 + (rf64 ? 8 + 28 : 0) + (8 + 18) + (8 + 4) + 8 + data_bytes;
    std::vector<uint8_t> h;
    PutTag(h, rf64 ? "RF64" : "RIFF");
    Put32(h, rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(riff_size));
    PutTag(h, "WAVE");
    if (rf64) {
        PutTag(h, "ds64");
        Put32(h, 28);
        Put64(h, riff_size);
        Put64(h, data_bytes);
        Put64(h, frames);
        Put32(h, 0); // no table of other chunk sizes
    }
    PutTag(h, "fmt ");
    Put32(h, 18);
    Put16(h, 3); // IEEE float
    Put16(h, channels);
    Put32(h, rate);
    Put32(h, rate * channels * 4);
    Put16(h, channels * 4);
    Put16(h, 32);
    Put16(h, 0); // no extension
    PutTag(h, "fact");
    Put32(h, 4);
    Put32(h, rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(frames));
    PutTag(h, "data");
    Put32(h, rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(data_bytes));
    return h;
}
