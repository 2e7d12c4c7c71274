#include "tools/host/readers/WavReader.h"

#include "se_sdk/host/Paths.h"
#include "tools/host/readers/PipeSpool.h"
#include "tools/host/readers/StandardInput.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

constexpr uint32_t kUnknownSize = 0xFFFFFFFF; // an RF64 size that its ds64 chunk holds

// Little-endian whatever m_big says: it serves the ds64 chunk, which is parsed for RF64 files, and
// for those m_big is false. Starting at p[7] leaves p[0] as the lowest byte.
uint64_t Get64(const uint8_t *p) {
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i)
        n = n << 8 | p[i];
    return n;
}

// Unprintable bytes become '?', so a damaged chunk name cannot put control characters into an
// error message.
std::string Id(const uint8_t *p) {
    std::string id;
    for (size_t i = 0; i < 4; ++i)
        id += p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '?';
    return id;
}

std::string Number(uint64_t n) {
    return std::to_string(n);
}

} // namespace

bool WavReader::Open(const std::string &path, std::string &error) {
    m_path = InputName(path);
    std::unique_ptr<std::istream> pipe;
    if (IsStandardInput(path)) {
        pipe = OpenStandardInput();
    } else {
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
        file->clear();
        pipe = std::move(file);
    }
    // A pipe cannot seek, and its writer could not go back to put the data's length in the
    // header: it is read first, to its end or as far as the render needs, so that its length
    // is known before the render starts.
    m_spool = std::make_unique<PipeSpool>(std::move(pipe), m_path, m_pipe_memory);
    m_size = 0;
    const bool read = ReadHeader(error);
    m_spool->Leave(); // whatever is left in it is not needed
    return read;
}

bool WavReader::OpenBytes(const std::string &bytes, const std::string &name, std::string &error) {
    m_path = name;
    m_file = std::make_unique<std::istringstream>(bytes, std::ios::binary);
    m_spool = nullptr;
    m_size = bytes.size();
    return ReadHeader(error);
}

std::istream &WavReader::In() {
    return m_spool != nullptr ? m_spool->Stream() : *m_file;
}

bool WavReader::Reach(uint64_t end, std::string &error) {
    if (m_spool == nullptr)
        return true;
    const bool read = m_spool->Reach(end, error);
    m_size = m_spool->Size();
    return read;
}

bool WavReader::Take(void *to, size_t bytes) {
    return static_cast<bool>(
        In().read(static_cast<char *>(to), static_cast<std::streamsize>(bytes)));
}

bool WavReader::MoveTo(uint64_t offset) {
    In().clear();
    return offset <= m_size && In().seekg(static_cast<std::streamoff>(offset));
}

// Each byte is widened to unsigned before its shift, as a byte of 0x80 or more moved up 24 bits
// would not fit a signed int. Bytes 10 00 00 00 give 16 in RIFF and 0x10000000 in RIFX.
uint32_t WavReader::Field32(const uint8_t *p) const {
    return m_big
               ? uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24
               : uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint16_t WavReader::Field16(const uint8_t *p) const {
    return static_cast<uint16_t>(m_big ? p[1] | p[0] << 8 : p[0] | p[1] << 8);
}

void WavReader::Note(const std::string &text) const {
    if (m_note)
        m_note(text);
    else
        std::fprintf(stderr, "module-host: note: %s\n", text.c_str());
}

bool WavReader::ReadForm(std::string &error) {
    uint8_t head[20] = {};
    if (!Reach(sizeof head, error) || !MoveTo(0))
        return false;
    In().read(reinterpret_cast<char *>(head), sizeof head);
    const auto got = static_cast<size_t>(In().gcount());
    const bool wave = got >= 12 && std::memcmp(head + 8, "WAVE", 4) == 0;
    m_big = std::memcmp(head, "RIFX", 4) == 0;
    m_rf64 = std::memcmp(head, "RF64", 4) == 0;
    m_form_size = Field32(head + 4);
    if (wave && (m_big || m_rf64 || std::memcmp(head, "RIFF", 4) == 0))
        return true;
    const std::string other = OtherContainer(head, got);
    if (!other.empty())
        error = m_path + " " + other;
    else if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0)
        error = m_path + " is a RIFF file of form \"" + Id(head + 8) + "\", not a WAV file";
    else if (got == 0)
        error = m_path + " is empty, not a WAV file";
    else
        error = m_path + " is not a WAV file (no RIFF WAVE header)";
    return false;
}

bool WavReader::ReadHeader(std::string &error) {
    if (!ReadForm(error))
        return false;
    // Every offset and sum in 64 bits: a chunk length near 2^32 passes a 32-bit size_t.
    bool have_format = false, have_sizes = false;
    uint64_t pos = 12;
    while (true) {
        uint8_t chunk[8];
        if (!Reach(pos + 8, error))
            return false;
        if (pos + 8 > m_size || !MoveTo(pos) || !Take(chunk, sizeof chunk)) {
            error = m_path + (have_format ? " has no data chunk" : " has no fmt chunk");
            return false;
        }
        uint64_t length = Field32(chunk + 4);
        const uint64_t body = pos + 8;
        // A pipe is kept up to the end of each chunk before the samples; the data chunk's
        // samples as far as the render needs them (ReadData).
        if (std::memcmp(chunk, "data", 4) != 0 &&
            (!Reach(body + std::min<uint64_t>(length, UINT64_MAX - body), error) || !MoveTo(body)))
            return false;
        if (std::memcmp(chunk, "ds64", 4) == 0 && m_rf64) {
            if (!ReadSizes(length, body, error))
                return false;
            have_sizes = true;
        } else if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (!ReadFormat(length, body, error))
                return false;
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) {
                error = m_path + ": the data chunk comes before the fmt chunk";
                return false;
            }
            if (m_rf64 && length == kUnknownSize) {
                if (!have_sizes) {
                    error = m_path + " is an RF64 file without the ds64 chunk that holds the "
                                     "size of its data";
                    return false;
                }
                length = m_rf64_data;
            }
            return ReadData(length, body, error);
        }
        if (length > m_size - body || !MoveTo(body + length)) {
            error = m_path + ": the \"" + Id(chunk) + "\" chunk at byte offset " + Number(pos) +
                    " declares " + Number(length) + " bytes and runs past the end of the file (" +
                    Number(m_size) + " bytes)";
            return false;
        }
        pos = body + length + (length & 1u);
    }
}

std::string WavReader::ShortChunk(const char *id, uint64_t length, uint64_t body,
                                  uint64_t least) const {
    // `body` is just past the 8-byte chunk header, so 8 less is where the chunk begins.
    const std::string chunk = m_path + ": the " + id + " chunk at byte offset " + Number(body - 8);
    if (length > m_size - body)
        return chunk + " declares " + Number(length) +
               " bytes and runs past the end of the file (" + Number(m_size) + " bytes)";
    return chunk + " holds " + Number(length) + " bytes, too few (" + Number(least) + " at least)";
}

bool WavReader::ReadSizes(uint64_t length, uint64_t body, std::string &error) {
    uint8_t sizes[24];
    // The stream must already stand at `body`, as it does once ReadHeader has taken the chunk's
    // header.
    if (length < sizeof sizes || length > m_size - body || !Take(sizes, sizeof sizes)) {
        error = ShortChunk("ds64", length, body, sizeof sizes);
        return false;
    }
    m_rf64_data = Get64(sizes + 8); // after the RIFF size; before the frame count
    return true;
}

bool WavReader::ReadFormat(uint64_t length, uint64_t body, std::string &error) {
    uint8_t f[40] = {};
    if (length < 16 || length > m_size - body || !Take(f, std::min<uint64_t>(length, sizeof f))) {
        error = ShortChunk("fmt", length, body, 16);
        return false;
    }
    uint16_t tag = Field16(f);
    m_channels = Field16(f + 2);
    m_rate = Field32(f + 4);
    const uint16_t align = Field16(f + 12);
    m_bits = Field16(f + 14);
    if (tag == kTagExtensible) {
        // The sub-format GUID: its first three fields in the file's byte order (big-endian in
        // RIFX, as libsndfile reads them), then 8 bytes as they stand. A plain format's GUID is
        // its tag, 0, 0x10 and the same 8 bytes; ambisonic B-format (PCM or float) has its own.
        static const uint8_t kAmbisonicTail[8] = {0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00};
        if (length < 40) {
            error = m_path + ": its extensible fmt chunk holds " + Number(length) +
                    " bytes, too few for the sub-format (40)";
            return false;
        }
        const uint32_t first = Field32(f + 24);
        const uint16_t second = Field16(f + 28), third = Field16(f + 30);
        const bool plain = first <= 0xFFFF && second == 0 && third == 0x10 &&
                           std::memcmp(f + 32, kPlainGuidTail, sizeof kPlainGuidTail) == 0;
        const bool ambisonic = (first == kTagPcm || first == kTagFloat) && second == 0x0721 &&
                               third == 0x11D3 &&
                               std::memcmp(f + 32, kAmbisonicTail, sizeof kAmbisonicTail) == 0;
        if (!plain && !ambisonic) {
            error = m_path +
                    ": its extensible sub-format is not a WAV format tag (a GUID of "
                    "another kind" +
                    std::string(m_big ? ", or its fields not in the file's big-endian order" : "") +
                    ") and is not read" +
                    (m_big ? ": convert it, e.g. `sox in.wav -L out.wav`" : std::string());
            return false;
        }
        tag = static_cast<uint16_t>(first);
    }
    if (m_channels == 0 || m_rate == 0) {
        error = m_path + ": the fmt chunk is malformed (" + Number(m_channels) +
                (m_channels == 1 ? " channel, " : " channels, ") + Number(m_rate) + " Hz)";
        return false;
    }
    if (!ChooseEncoding(tag, m_bits, error))
        return false;
    m_frame = m_channels * m_width;
    m_guess = Field16(f) == kTagPcm && m_bits == 24 && align == 4 * m_channels;
    if (align != m_frame && !m_guess)
        Note(m_path + ": its block align of " + Number(align) + " bytes does not fit " +
             Number(m_channels) + " channel" + (m_channels == 1 ? "" : "s") + " of " +
             Number(m_bits) + " bits; frames of " + Number(m_frame) + " bytes are read");
    return true;
}

bool WavReader::ChooseEncoding(uint16_t tag, uint32_t bits, std::string &error) {
    switch (tag) {
    case kTagPcm:
        if (bits == 0 || bits > 32) {
            error = m_path + ": integer PCM of " + Number(bits) +
                    " bits per sample is not read (1 to 32 bits)";
            return false;
        }
        // Rounds up to whole bytes: 12 bits take (12 + 7) / 8 = 2 and 20 bits take 3.
        m_width = (bits + 7) / 8; // fewer valid bits are scaled by the container
        // In WAV, samples of up to 8 bits are unsigned and wider ones are signed, so the width
        // decides the encoding too.
        m_encoding = m_width == 1 ? WavEncoding::Unsigned8 : WavEncoding::Integer;
        return true;
    case kTagFloat:
        if (bits != 32 && bits != 64) {
            error = m_path + ": float samples of " + Number(bits) +
                    " bits are not read (32 or 64 bits)";
            return false;
        }
        m_width = bits / 8;
        m_encoding = WavEncoding::Float;
        return true;
    case kTagAlaw:
    case kTagUlaw:
        m_width = 1; // whatever the bits field says
        m_encoding = tag == kTagAlaw ? WavEncoding::Alaw : WavEncoding::Ulaw;
        return true;
    default:
        error = m_path + ": " + RefusedTagMessage(tag);
        return false;
    }
}

/// True when the bytes at `offset` begin a chunk: four printable characters and a length that
/// stays within the file.
bool WavReader::ChunkAt(uint64_t offset) {
    uint8_t chunk[8];
    std::string unread; // a pipe that cannot be read further is judged by what it holds
    Reach(offset + 8, unread);
    if (offset + 8 > m_size || !MoveTo(offset) || !Take(chunk, sizeof chunk))
        return false;
    for (size_t i = 0; i < 4; ++i)
        if (chunk[i] < 0x20 || chunk[i] >= 0x7F)
            return false;
    Reach(offset + 8 + Field32(chunk + 4), unread);
    return Field32(chunk + 4) <= m_size - offset - 8;
}

bool WavReader::ReadData(uint64_t length, uint64_t body, std::string &error) {
    if (m_spool != nullptr) {
        // A pipe: to its end, or as far as the frames asked for (whatever the container the
        // samples turn out to have).
        const uint64_t frames = m_wanted ? m_wanted(m_rate) : 0;
        const uint64_t frame = m_guess ? uint64_t{4} * m_channels : m_frame;
        const uint64_t want = frames == 0 || frames > (UINT64_MAX - body) / frame
                                  ? UINT64_MAX
                                  : body + frames * frame;
        if (!Reach(want, error))
            return false;
    }
    // Reading stopped before the pipe's end: what follows is not known, and not needed.
    const bool cut = m_spool != nullptr && !m_spool->Ended();
    const uint64_t available = m_size - body;
    uint64_t bytes = length;
    if (length > available && cut) {
        bytes = available;
    } else if (length > available) {
        // A placeholder left by a writer that could not seek back (sox's 0x7FFFF000, ffmpeg's
        // 0xFFFFFFFF), or a file cut short: the frames the file holds, as libsndfile reads it.
        bytes = available;
        const bool placeholder = length == 0x7FFFF000u || length == 0xFFFFFFFFu;
        Note(m_path + ": its data chunk declares " + Number(length) + " bytes, the file holds " +
             Number(available) +
             (placeholder ? " (a streaming writer's placeholder size)"
                          : " (the file is cut short)") +
             "; the samples are read to the end of the file");
    } else if (length == 0 && available > 0 && !ChunkAt(body)) {
        // Only a header never closed (RIFF size 8 as well) is a placeholder to libsndfile; any
        // other data size of 0 is no samples to it and to sox, whatever follows.
        if (m_form_size == 8) {
            bytes = available;
            Note(m_path + ": its RIFF and data sizes were never filled in (8 and 0 bytes) and " +
                 Number(available) + " bytes follow; the samples are read to the end of the file");
        } else {
            Note(m_path + ": its data chunk declares 0 bytes, so the " + Number(available) +
                 " bytes after it are not read as samples (as libsndfile and sox read it)");
        }
    }
    if (m_guess)
        GuessContainer(body, bytes);
    if (bytes % m_frame != 0 && !cut)
        Note(m_path + ": its last frame holds " + Number(bytes % m_frame) + " of " +
             Number(m_frame) + " bytes and is dropped");
    m_data = body;
    m_frames = bytes / m_frame;
    return true;
}

void WavReader::GuessContainer(uint64_t body, uint64_t bytes) {
    // Where libsndfile looks: windows of 4096 bytes from 600 bytes into the file, wholly in
    // the data. (When the data starts past 600 its windows vary with the offset in ways not
    // followed here: those that start before the data are skipped.)
    const std::string what = m_path + ": its fmt chunk gives 24 bits in 4 bytes a channel";
    std::vector<uint8_t> window(kGuessWindow);
    // The first window with a clear answer decides. With data at offset 44 the first one ends at
    // 4696, so fewer than 4652 bytes of samples give no window and stay at 3 bytes a channel.
    for (uint64_t at = 600; at + kGuessWindow <= body + bytes; at += kGuessWindow) {
        if (at < body)
            continue;
        if (!MoveTo(at) || !Take(window.data(), window.size()))
            break;
        const WavGuess guess = GuessWindow(window.data());
        if (guess == WavGuess::Neither)
            continue;
        // Width, frame and encoding change together, since Read uses all three. m_bits stays 24,
        // so Format reports "32-bit integer (24 bits used)" for the integer case.
        m_width = 4;
        m_frame = 4 * m_channels;
        m_encoding = guess == WavGuess::Integer ? WavEncoding::Integer : WavEncoding::Float;
        Note(what + "; its samples look like " +
             (guess == WavGuess::Integer ? "24 bits in 32-bit containers" : "32-bit floats") +
             " and are read so, as libsndfile reads them");
        return;
    }
    Note(what + ", and its samples do not look like 32-bit containers: 3 bytes a channel are "
                "read, as libsndfile reads them");
}

// ReadWavFloat compares this text with "32-bit float", so a change of wording there would make it
// refuse its files.
std::string WavReader::Format() const {
    switch (m_encoding) {
    case WavEncoding::Unsigned8:
        return "8-bit unsigned integer";
    case WavEncoding::Integer:
        // 12-bit samples, for instance, give "16-bit integer (12 bits used)".
        return Number(m_width * 8) + "-bit integer" +
               (m_bits < m_width * 8 ? " (" + Number(m_bits) + " bits used)" : "");
    case WavEncoding::Float:
        return Number(m_width * 8) + "-bit float";
    case WavEncoding::Alaw:
        return "A-law";
    case WavEncoding::Ulaw:
        return "mu-law";
    }
    return std::string();
}

// `channel` must be below Channels(); it is not checked here. Calls move the shared stream and
// reuse m_bytes, so one reader cannot serve two threads at once.
bool WavReader::Read(uint32_t channel, uint64_t first, float *out, size_t count,
                     std::string &error) {
    // A start at or past the end gives 0 rather than a wrapped difference; then nothing is read
    // and all of `out` is silence.
    const uint64_t available = first < m_frames ? m_frames - first : 0;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(available, count));
    std::fill(out + take, out + count, 0.0f);
    const uint32_t align = m_frame;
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
        // Whole frames are in the buffer; the start offset picks the channel and the stride steps
        // over the others. Reading every channel therefore goes through the data once per channel.
        DecodeSamples(m_encoding, m_width, m_big, m_bytes.data() + channel * m_width, align, frames,
                      out + done);
        done += frames;
    }
    return true;
}

bool ReadWavFloat(const std::string &path, uint32_t &sampleRate,
                  std::vector<std::vector<float>> &channels, std::string &error) {
    WavReader reader;
    if (!reader.Open(path, error))
        return false;
    // Stricter than WavReader itself: 64-bit floats and integers are refused here, although Read
    // could convert them.
    if (reader.Format() != "32-bit float") {
        error = path + " does not hold 32-bit float samples";
        return false;
    }
    sampleRate = reader.SampleRate();
    // Sized up front for the whole file, so memory grows with its length. If a read fails later,
    // the rate and partly filled channels remain set.
    channels.assign(reader.Channels(), std::vector<float>(static_cast<size_t>(reader.Frames())));
    for (uint32_t c = 0; c < reader.Channels(); ++c)
        if (!reader.Read(c, 0, channels[c].data(), channels[c].size(), error))
            return false;
    return true;
}
