// WAV bytes built by hand for the reader's tests: a fmt chunk of any tag, form and byte order
// around the data given. Shared by the tests of the encodings read and of those refused.
#pragma once

#include <cstdint>
#include <string>

namespace wavbytes {

/// A WAV of the given form ("RIFF", "RIFX", "RF64") around a fmt chunk of `tag`, and `data`
/// as the data chunk's bytes, its length field `declared` (its size when -1). RIFX fields are
/// big-endian; RF64 puts the data size in ds64 and 0xFFFFFFFF in the chunk. `extensible`
/// wraps `tag` in WAVE_FORMAT_EXTENSIBLE with `valid` bits.
struct Layout {
    const char *form = "RIFF";
    uint16_t tag = 1;
    uint16_t channels = 1;
    uint16_t bits = 16;
    uint16_t align = 0; // channels * bytes when 0
    bool extensible = false;
    uint16_t valid = 0;
    int64_t declared = -1;
};

inline std::string Put(uint64_t n, size_t bytes, bool big) {
    std::string field(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        field[big ? bytes - 1 - i : i] = static_cast<char>(n >> (8 * i));
    return field;
}

inline std::string MakeWav(const Layout &l, const std::string &data) {
    const bool big = std::string(l.form) == "RIFX", rf64 = std::string(l.form) == "RF64";
    const uint16_t align = l.align != 0 ? l.align : static_cast<uint16_t>(l.channels * l.bits / 8);
    std::string fmt = Put(l.extensible ? 0xFFFE : l.tag, 2, big) + Put(l.channels, 2, big) +
                      Put(8000, 4, big) + Put(8000u * align, 4, big) + Put(align, 2, big) +
                      Put(l.bits, 2, big);
    if (l.extensible)
        // The GUID's first three fields in the file's byte order, then its last 8 bytes.
        fmt += Put(22, 2, big) + Put(l.valid, 2, big) + Put(4, 4, big) + Put(l.tag, 4, big) +
               Put(0, 2, big) + Put(0x10, 2, big) +
               std::string("\x80\x00\x00\xAA\x00\x38\x9B\x71", 8);
    const uint64_t size = l.declared < 0 ? data.size() : static_cast<uint64_t>(l.declared);
    std::string chunks = "fmt " + Put(fmt.size(), 4, big) + fmt + "data" +
                         Put(rf64 ? 0xFFFFFFFFu : size, 4, big) + data;
    if (rf64)
        chunks = "ds64" + Put(28, 4, false) + Put(0, 8, false) + Put(size, 8, false) +
                 Put(0, 8, false) + Put(0, 4, false) + chunks;
    return l.form + Put(rf64 ? 0xFFFFFFFFu : 4 + chunks.size(), 4, big) + "WAVE" + chunks;
}

} // namespace wavbytes
