// What the WAV reader knows of sample encodings and other containers: the names it gives the
// ones it does not read, and the conversion of each one it reads to 32-bit float.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// How a WAV's samples are stored; every one converts to float as libsndfile's float reads do.
enum class WavEncoding {
    Unsigned8, // 8-bit offset binary: (x - 128) / 128
    Integer,   // two's complement, 2 to 4 bytes, scaled by the container: x / 2^(8 * width - 1)
    Float,     // IEEE 754, 4 or 8 bytes; 8 rounds to the nearest float
    Alaw,      // G.711 A-law, one byte: its 16-bit linear value / 32768
    Ulaw,      // G.711 mu-law, the same
};

/// The plain format tags the reader reads (also the first two bytes of an extensible GUID).
constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagFloat = 0x0003;
constexpr uint16_t kTagAlaw = 0x0006;
constexpr uint16_t kTagUlaw = 0x0007;
constexpr uint16_t kTagExtensible = 0xFFFE;

/// The last 8 bytes of the sub-format GUID of WAVE_FORMAT_EXTENSIBLE for a plain format: its
/// first three fields are the tag, 0 and 0x10, then come these bytes as they stand.
constexpr uint8_t kPlainGuidTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

/// The encoding a WAV format tag names, e.g. "IMA ADPCM", or empty for a tag not in the table.
std::string FormatTagName(uint16_t tag);

/// Why a format tag that is not read is refused, e.g. "IMA ADPCM (format 0x11) is not read:
/// convert it, e.g. `sox in.wav -e signed -b 16 out.wav`".
std::string RefusedTagMessage(uint16_t tag);

/// What the file whose first `size` bytes are `head` is, when they begin another known
/// container, and what to do, e.g. "is a FLAC file, not a WAV file: convert it, e.g. `sox
/// in.flac -e signed -b 16 out.wav`"; empty when they begin none that is known.
std::string OtherContainer(const uint8_t *head, size_t size);

/// The G.711 expansions, from the definition of each law: [-32124, 32124] for mu-law,
/// [-32256, 32256] for A-law, over 32768.
float AlawToFloat(uint8_t code);
float UlawToFloat(uint8_t code);

/// What a 4096-byte window of a file's samples looks like, when its fmt chunk gives 24 bits in
/// 4-byte frames, judged by libsndfile's votes: more than three quarters for 24 bits in 32-bit
/// containers (a zero low byte under a non-zero one; a zero top byte over a non-zero one),
/// or for floats of 16-bit scale (512 to 2^23, positive, with a non-zero low byte), or neither.
enum class WavGuess { Neither, Integer, Float };
constexpr size_t kGuessWindow = 4096; // bytes
WavGuess GuessWindow(const uint8_t *window);

/// Converts `count` samples `stride` bytes apart from `from`, each `width` bytes of `encoding`
/// (big-endian when `big`), into `out`.
void DecodeSamples(WavEncoding encoding, uint32_t width, bool big, const uint8_t *from,
                   size_t stride, size_t count, float *out);
