// The WAV files the reader refuses, each with what is not read and how to convert it: other
// encodings, other file formats, and a directory.
#include "WavBytes.h"
#include "tools/host/readers/WavReader.h"

#include <gtest/gtest.h>

namespace {

using wavbytes::MakeWav;

/// `wav`, a RIFX extensible file of plain PCM, with its GUID's fields little-endian.
std::string LittleEndianGuid(std::string wav) {
    // The first three fields of the plain PCM GUID as a big-endian file stores them: 00000001,
    // 0000, 0010. The explicit length of 8 is needed because the literal begins with a NUL, where
    // a string built from the bare pointer would end.
    const std::string big("\x00\x00\x00\x01\x00\x00\x00\x10", 8);
    // The bytes must occur in `wav`: otherwise `find` gives `npos` and `replace` throws
    // `std::out_of_range`. Both patterns are 8 bytes long, so the chunk lengths already written in
    // the header stay true; only the order within each field changes.
    return wav.replace(wav.find(big), big.size(),
                       std::string("\x01\x00\x00\x00\x00\x00\x10\x00", 8));
}

// One refused file: its bytes are opened from memory, and the error must match to the last
// character.
struct RefusedWav {
    // Becomes the end of the test's name, so it has to be unique in the list and hold only
    // letters, digits and underscores.
    const char *name;
    std::string bytes;
    std::string message; // the whole message after "x.wav"
};

class RefusedWavFile : public ::testing::TestWithParam<RefusedWav> {};

TEST_P(RefusedWavFile, NamesWhatIsNotRead) {
    WavReader reader;
    std::string error;
    // The name given here is what the message has to begin with; no file of that name is needed on
    // disk.
    EXPECT_FALSE(reader.OpenBytes(GetParam().bytes, "x.wav", error));
    // Equality, not a search: a reworded message in the reader fails here until the case's text
    // follows it.
    EXPECT_EQ(error, std::string("x.wav") + GetParam().message);
}

/// A file that begins with `head` (NULs and all), padded with NULs.
template <size_t N> std::string Magic(const char (&head)[N]) {
    // `N` counts the literal's closing NUL, so `N - 1` drops it and keeps those inside: "fLaC" has
    // `N` = 5 and gives 4 + 32 = 36 bytes.
    return std::string(head, N - 1) + std::string(32, '\0');
}

// Both endings start with a space, as they follow directly on the encoding's name in the expected
// message.
const char kSoxAdvice[] = " is not read: convert it, e.g. `sox in.wav -e signed -b 16 out.wav`";
const char kFfmpegAdvice[] =
    " is not read: convert it, e.g. `ffmpeg -i in.wav -c:a pcm_s16le out.wav`";

// In a `MakeWav` list the second value is the format tag and the fourth the bits: 0x55 comes back
// as "format 0x55", 40 as "40 bits per sample". Most of these files have no sample bytes, so the
// header alone must bring the refusal. The "AIFF" and "CDXA" literals stand apart from the escapes
// before them because A and C are hex digits, which `\x20` or `\x00` would otherwise take in.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedWavFile,
    ::testing::Values(
        RefusedWav{"ImaAdpcm", MakeWav({"RIFF", 0x11, 1, 4, 256}, std::string(256, '\0')),
                   (std::string(": IMA ADPCM (format 0x11)") + kSoxAdvice)},
        RefusedWav{"MsAdpcm", MakeWav({"RIFF", 0x02, 1, 4, 256}, ""),
                   (std::string(": Microsoft ADPCM (format 0x2)") + kSoxAdvice)},
        RefusedWav{"Gsm", MakeWav({"RIFF", 0x31, 1, 0, 65}, ""),
                   (std::string(": GSM 6.10 (format 0x31)") + kSoxAdvice)},
        RefusedWav{"Mp3", MakeWav({"RIFF", 0x55, 1, 0, 1}, ""),
                   (std::string(": MPEG layer 3 (MP3) (format 0x55)") + kFfmpegAdvice)},
        RefusedWav{"G721", MakeWav({"RIFF", 0x40, 1, 4, 1}, ""),
                   (std::string(": G.721 ADPCM (format 0x40)") + kFfmpegAdvice)},
        RefusedWav{"ExtensibleImaAdpcm", MakeWav({"RIFF", 0x11, 1, 4, 256, true, 4}, ""),
                   (std::string(": IMA ADPCM (format 0x11)") + kSoxAdvice)},
        // RIFX with the GUID's fields little-endian, as sox writes it: libsndfile refuses it.
        RefusedWav{
            "RifxGuidLittleEndian",
            LittleEndianGuid(MakeWav({"RIFX", 1, 1, 24, 3, true, 24}, std::string(3, '\x40'))),
            ": its extensible sub-format is not a WAV format tag (a GUID of another kind, "
            "or its fields not in the file's big-endian order) and is not read: convert it, e.g. "
            "`sox in.wav -L out.wav`"},
        RefusedWav{"IbmUlaw", MakeWav({"RIFF", 0x101, 1, 8}, ""),
                   (std::string(": IBM mu-law (format 0x101)") + kFfmpegAdvice)},
        RefusedWav{"UnknownTag", MakeWav({"RIFF", 0x1234, 1, 16}, ""),
                   (std::string(": format 0x1234, an encoding module-host does not know,") +
                    kFfmpegAdvice)},
        RefusedWav{"Float16", MakeWav({"RIFF", 3, 1, 16}, ""),
                   ": float samples of 16 bits are not read (32 or 64 bits)"},
        RefusedWav{"Pcm40", MakeWav({"RIFF", 1, 1, 40}, ""),
                   ": integer PCM of 40 bits per sample is not read (1 to 32 bits)"},
        RefusedWav{"Wave64", Magic("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00"),
                   " is a Sony Wave64 (W64) file, not a WAV file: convert it, e.g. `ffmpeg -i "
                   "in.w64 -c:a pcm_s16le out.wav` or `sox in.w64 -e signed -b 16 out.wav`"},
        RefusedWav{"Aiff",
                   Magic("FORM\x00\x00\x00\x20"
                         "AIFF"),
                   " is an AIFF file, not a WAV file: convert it, e.g. `ffmpeg -i in.aiff -c:a "
                   "pcm_s16le out.wav` or `sox in.aiff -e signed -b 16 out.wav`"},
        RefusedWav{"Flac", Magic("fLaC"),
                   " is a FLAC file, not a WAV file: convert it, e.g. "
                   "`ffmpeg -i in.flac -c:a pcm_s16le out.wav` or `sox "
                   "in.flac -e signed -b 16 out.wav`"},
        RefusedWav{"Ogg", Magic("OggS"),
                   " is an Ogg file (Vorbis, Opus or FLAC), not a WAV "
                   "file: convert it, e.g. `ffmpeg -i in.ogg -c:a "
                   "pcm_s16le out.wav` or `sox in.ogg -e signed -b 16 "
                   "out.wav`"},
        RefusedWav{"Midi", Magic("MThd\x00\x00\x00\x06"),
                   " is a Standard MIDI File, not a WAV file: MIDI is read as the render's INPUT "
                   "file, not as samples"},
        RefusedWav{"OtherRiff",
                   Magic("RIFF\x20\x00\x00\x00"
                         "CDXA"),
                   " is a RIFF file of form \"CDXA\", not a WAV file"},
        RefusedWav{"Empty", "", " is empty, not a WAV file"}),
    [](const ::testing::TestParamInfo<RefusedWav> &param) {
        // Names a case by its text instead of its index, e.g.
        // `Cases/RefusedWavFile.NamesWhatIsNotRead/Gsm`, which a test filter can select.
        return std::string(param.param.name);
    });

// Goes through `Open` with a real path, since `OpenBytes` has no way to present a directory.
TEST(Wav, ADirectoryIsCalledADirectory) {
    WavReader reader;
    std::string error;
    const std::string directory = ::testing::TempDir();
    EXPECT_FALSE(reader.Open(directory, error));
    // The path must appear just as it was passed, with any separator at its end; other text may
    // stand around the phrase.
    EXPECT_NE(error.find(directory + " is a directory, not a WAV file"), std::string::npos)
        << error;
}

} // namespace
