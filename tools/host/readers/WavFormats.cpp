#include "tools/host/readers/WavFormats.h"

#include <cstdio>
#include <cstring>

namespace {

/// A compressed (or otherwise unread) encoding: its tag, its name, and whether sox converts it
/// (else the advice names ffmpeg, which decodes nearly all of them).
struct NamedTag {
    uint16_t tag;
    const char *name;
    bool sox;
};

// The registered tags seen in WAV files in the wild; a tag not here is called by its number.
constexpr NamedTag kTags[] = {
    {0x0000, "an unknown encoding (tag 0)", false},
    {0x0002, "Microsoft ADPCM", true},
    {0x0005, "IBM CVSD", false},
    {0x0010, "OKI ADPCM", false},
    {0x0011, "IMA ADPCM", true},
    {0x0012, "MediaSpace ADPCM", false},
    {0x0013, "Sierra ADPCM", false},
    {0x0014, "G.723 ADPCM", false},
    {0x0017, "Dialogic OKI ADPCM", false},
    {0x0020, "Yamaha ADPCM", false},
    {0x0022, "DSP Group TrueSpeech", false},
    {0x0030, "Dolby AC-2", false},
    {0x0031, "GSM 6.10", true},
    {0x0040, "G.721 ADPCM", false},
    {0x0041, "G.728 CELP", false},
    {0x0042, "G.723.1", false},
    {0x0050, "MPEG audio (layer 1 or 2)", false},
    {0x0055, "MPEG layer 3 (MP3)", false},
    {0x0061, "Duck DK4 IMA ADPCM", false},
    {0x0062, "Duck DK3 IMA ADPCM", false},
    {0x0064, "G.726 ADPCM", false},
    {0x0065, "G.722 ADPCM", false},
    {0x0092, "Dolby AC-3 over S/PDIF", false},
    {0x00FF, "AAC", false},
    {0x0130, "ACELP.net", false},
    {0x0160, "Windows Media Audio 1", false},
    {0x0161, "Windows Media Audio 2", false},
    {0x0162, "Windows Media Audio Pro", false},
    {0x0163, "Windows Media Audio Lossless", false},
    {0x0101, "IBM mu-law", false},
    {0x0102, "IBM A-law", false},
    {0x0103, "IBM AVC ADPCM", false},
    {0x0200, "Creative ADPCM", false},
    {0x0270, "Sony ATRAC3", false},
    {0x1610, "HE-AAC", false},
    {0x2000, "Dolby AC-3", false},
    {0x2001, "DTS", false},
    {0x674F, "Ogg Vorbis", false},
    {0x6750, "Ogg Vorbis", false},
    {0x6751, "Ogg Vorbis", false},
    {0x676F, "Ogg Vorbis", false},
    {0x6770, "Ogg Vorbis", false},
    {0x6771, "Ogg Vorbis", false},
    {0xF1AC, "FLAC", false},
};

const NamedTag *FindTag(uint16_t tag) {
    for (const NamedTag &named : kTags)
        if (named.tag == tag)
            return &named;
    return nullptr;
}

/// A container known by its first bytes: `magic` at `offset`, and the extension sox and ffmpeg
/// know it by (empty for a file that holds no sound).
struct NamedContainer {
    const char *magic;
    size_t length;
    size_t offset;
    const char *name;
    const char *extension;
};

constexpr NamedContainer kContainers[] = {
    {"riff\x2E\x91\xCF\x11", 8, 0, "a Sony Wave64 (W64) file", "w64"},
    {"BW64", 4, 0, "a BW64 file (the broadcast 64-bit WAV)", "wav"},
    {"AIFF", 4, 8, "an AIFF file", "aiff"},
    {"AIFC", 4, 8, "an AIFF-C file", "aifc"},
    {"8SVX", 4, 8, "an IFF 8SVX file", "8svx"},
    {"fLaC", 4, 0, "a FLAC file", "flac"},
    {"OggS", 4, 0, "an Ogg file (Vorbis, Opus or FLAC)", "ogg"},
    {"ID3", 3, 0, "an MP3 file", "mp3"},
    {".snd", 4, 0, "a Sun/NeXT AU file", "au"},
    {"caff", 4, 0, "a Core Audio (CAF) file", "caf"},
    {"wvpk", 4, 0, "a WavPack file", "wv"},
    {"MAC ", 4, 0, "a Monkey's Audio file", "ape"},
    {"#!AMR", 5, 0, "an AMR file", "amr"},
    {"Creative Voice File", 19, 0, "a Creative Voice (VOC) file", "voc"},
    {"NIST_1A", 7, 0, "a NIST SPHERE file", "sph"},
    {"ftyp", 4, 4, "an MP4 (M4A) file", "m4a"},
    {"\x30\x26\xB2\x75", 4, 0, "an ASF (WMA) file", "wma"},
    {"\x1A\x45\xDF\xA3", 4, 0, "a Matroska (WebM) file", "mka"},
    {"MThd", 4, 0, "a Standard MIDI File", ""},
    {"RMID", 4, 8, "a RIFF MIDI file", ""},
    {"AVI ", 4, 8, "an AVI file", "avi"},
};

uint32_t Load(const uint8_t *p, uint32_t width, bool big) {
    uint32_t word = 0;
    for (uint32_t i = 0; i < width; ++i)
        word |= uint32_t{p[big ? width - 1 - i : i]} << (8 * i);
    return word;
}

uint64_t Load64(const uint8_t *p, bool big) {
    const uint64_t low = Load(p + (big ? 4 : 0), 4, big), high = Load(p + (big ? 0 : 4), 4, big);
    return low | high << 32;
}

} // namespace

std::string FormatTagName(uint16_t tag) {
    const NamedTag *named = FindTag(tag);
    return named == nullptr ? std::string() : named->name;
}

std::string RefusedTagMessage(uint16_t tag) {
    char number[8];
    std::snprintf(number, sizeof number, "0x%X", static_cast<unsigned>(tag));
    const NamedTag *named = FindTag(tag);
    const std::string what =
        named == nullptr
            ? std::string("format ") + number + ", an encoding module-host " + "does not know,"
            : std::string(named->name) + " (format " + number + ")";
    const bool sox = named != nullptr && named->sox;
    return what + " is not read: convert it, e.g. " +
           (sox ? "`sox in.wav -e signed -b 16 out.wav`"
                : "`ffmpeg -i in.wav -c:a pcm_s16le out.wav`");
}

std::string OtherContainer(const uint8_t *head, size_t size) {
    const NamedContainer *found = nullptr;
    for (const NamedContainer &c : kContainers)
        if (found == nullptr && size >= c.offset + c.length &&
            std::memcmp(head + c.offset, c.magic, c.length) == 0)
            found = &c;
    // An MPEG audio frame's 11 sync bits: MP3 without a tag, or AAC in ADTS.
    static constexpr NamedContainer kMpeg = {"", 0, 0, "an MPEG audio (MP3 or AAC) file", "mp3"};
    if (found == nullptr && size >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0)
        found = &kMpeg;
    if (found == nullptr)
        return std::string();
    const std::string is = std::string("is ") + found->name + ", not a WAV file: ";
    if (*found->extension == '\0')
        return is + "MIDI is read as the render's INPUT file, not as samples";
    return is + "convert it, e.g. `ffmpeg -i in." + found->extension +
           " -c:a pcm_s16le out.wav` or `sox in." + found->extension + " -e signed -b 16 out.wav`";
}

float UlawToFloat(uint8_t code) {
    // Stored complemented: sign, a 3-bit segment and a 4-bit step, with the bias of 0x84.
    const unsigned u = ~code & 0xFFu;
    const int magnitude = static_cast<int>(((u & 0x0Fu) << 3 | 0x84u) << ((u >> 4) & 7u)) - 0x84;
    return static_cast<float>((u & 0x80u) != 0 ? -magnitude : magnitude) * 0x1p-15f;
}

float AlawToFloat(uint8_t code) {
    // Even bits inverted; the sign bit set means positive; segment 0 has no leading one.
    const unsigned a = code ^ 0x55u;
    const unsigned segment = (a >> 4) & 7u, step = a & 0x0Fu;
    const int magnitude =
        static_cast<int>(segment == 0 ? step << 4 | 8u : (step << 4 | 0x108u) << (segment - 1));
    return static_cast<float>((a & 0x80u) != 0 ? magnitude : -magnitude) * 0x1p-15f;
}

WavGuess GuessWindow(const uint8_t *window) {
    // libsndfile counts a vote for each word with a zero low byte under a non-zero one, but
    // asks of the window's first word alone whether it has a zero top byte over a non-zero one,
    // or is a float of 16-bit scale, and counts that answer for every word.
    const size_t words = kGuessWindow / 4;
    size_t integer = 0;
    for (const uint8_t *b = window; b < window + kGuessWindow; b += 4)
        integer += b[0] == 0 && b[1] != 0 ? 1u : 0u;
    const uint8_t *first = window;
    if (first[2] != 0 && first[3] == 0)
        integer += words;
    const bool floats = first[0] != 0 && first[3] > 0x43 && first[3] < 0x4B;
    const size_t quorum = words * 3 / 4;
    return floats ? WavGuess::Float : integer > quorum ? WavGuess::Integer : WavGuess::Neither;
}

void DecodeSamples(WavEncoding encoding, uint32_t width, bool big, const uint8_t *from,
                   size_t stride, size_t count, float *out) {
    for (size_t i = 0; i < count; ++i, from += stride) {
        switch (encoding) {
        case WavEncoding::Unsigned8:
            out[i] = static_cast<float>(int{from[0]} - 128) * 0x1p-7f;
            break;
        case WavEncoding::Integer: {
            // The sample as the top of a 32-bit word keeps its sign; then scale by 2^-31. One
            // rounding to float, for 32 bits only, as libsndfile rounds.
            const uint32_t word = Load(from, width, big) << (8 * (4 - width));
            out[i] = static_cast<float>(static_cast<int32_t>(word)) * 0x1p-31f;
            break;
        }
        case WavEncoding::Float:
            if (width == 4) {
                const uint32_t bits = Load(from, 4, big);
                std::memcpy(&out[i], &bits, sizeof bits);
            } else {
                const uint64_t bits = Load64(from, big);
                double value;
                std::memcpy(&value, &bits, sizeof bits);
                out[i] = static_cast<float>(value);
            }
            break;
        case WavEncoding::Alaw:
            out[i] = AlawToFloat(from[0]);
            break;
        case WavEncoding::Ulaw:
            out[i] = UlawToFloat(from[0]);
            break;
        }
    }
}
