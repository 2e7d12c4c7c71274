#include "tools/host/readers/MidiFile.h"

#include <algorithm>
#include <cstdio>

uint64_t MulDivRound(uint64_t a, uint32_t b, uint64_t c) {
    // 128-bit product hi:lo of a and b.
    const uint64_t p0 = (a & 0xFFFFFFFFu) * b;
    const uint64_t p1 = (a >> 32) * b;
    uint64_t lo = p0 + (p1 << 32);
    uint64_t hi = (p1 >> 32) + (lo < p0 ? 1 : 0);
    const uint64_t with_half = lo + c / 2; // round half up
    hi += with_half < lo ? 1 : 0;
    lo = with_half;
    // Long division, one bit at a time; c stays below 2^63 for every caller.
    uint64_t quotient = 0;
    uint64_t remainder = 0;
    for (int bit = 127; bit >= 0; --bit) {
        const uint64_t next = bit >= 64 ? (hi >> (bit - 64)) & 1u : (lo >> bit) & 1u;
        remainder = (remainder << 1) | next;
        if (remainder >= c) {
            remainder -= c;
            if (bit >= 64)
                return UINT64_MAX; // the quotient does not fit
            quotient |= uint64_t{1} << bit;
        }
    }
    return quotient;
}

namespace {

std::string Hex(unsigned byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte & 0xFFu);
    return text;
}

/// "1 track", "2 tracks".
std::string Count(uint64_t n, const std::string &noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

struct TempoChange {
    uint32_t tick;
    uint32_t microseconds_per_quarter;
};

struct TrackEvent {
    uint32_t tick;
    uint32_t message;
};

/// One track chunk as read: its channel messages, its tempo changes and where it ends.
struct TrackData {
    uint32_t index = 0; // track chunk index, from 0
    std::vector<TrackEvent> events;
    std::vector<TempoChange> tempos;
    uint32_t end_tick = 0; // End of Track, or the last event where there is none
};

/// Ticks to exact time in "units": microseconds times ticks per quarter note (or, for SMPTE
/// divisions, frames-per-second numerators); samples = units * rate / denominator.
class TempoMap {
  public:
    /// SMPTE: each tick is `numerator` units, whatever the tempo events say.
    static TempoMap Smpte(uint64_t numerator) {
        TempoMap map;
        map.m_smpte_numerator = numerator;
        return map;
    }
    /// Quarter-note division: 120 beats per minute until the first tempo change.
    static TempoMap FromTempos(std::vector<TempoChange> tempos) {
        std::stable_sort(
            tempos.begin(), tempos.end(),
            [](const TempoChange &x, const TempoChange &y) { return x.tick < y.tick; });
        TempoMap map;
        map.m_segments.push_back({0, 0, 500000});
        for (const TempoChange &t : tempos) {
            const Segment &last = map.m_segments.back();
            map.m_segments.push_back({t.tick,
                                      last.units + uint64_t{t.tick - last.tick} * last.tempo,
                                      t.microseconds_per_quarter});
        }
        return map;
    }
    uint64_t Units(uint32_t tick) const {
        if (m_segments.empty())
            return uint64_t{tick} * m_smpte_numerator;
        // The last segment starting at or before the tick.
        const auto after =
            std::upper_bound(m_segments.begin(), m_segments.end(), tick,
                             [](uint32_t t, const Segment &s) { return t < s.tick; });
        const Segment &s = *(after - 1);
        return s.units + uint64_t{tick - s.tick} * s.tempo;
    }

  private:
    struct Segment {
        uint32_t tick;
        uint64_t units; // below 2^56: ticks stay below 2^32 and tempos below 2^24
        uint32_t tempo;
    };
    std::vector<Segment> m_segments; // empty for SMPTE
    uint64_t m_smpte_numerator = 1;
};

struct Header {
    uint16_t format = 0;
    uint16_t tracks = 0;
    int16_t division = 0;
    size_t first_chunk = 0;       // offset of the chunk after the header
    uint64_t units_divisor = 0;   // units per second: samples = units * rate / this
    uint64_t smpte_numerator = 0; // 0 for a quarter-note division
};

/// Reads the SMF bytes in [m_begin, m_end) of the file; error offsets count from the start of
/// the file, so a RIFF wrapper does not shift them.
class Parser {
  public:
    Parser(const std::vector<uint8_t> &bytes, size_t begin, size_t end, std::string &error,
           std::vector<std::string> &warnings)
        : m_bytes(bytes), m_begin(begin), m_end(end), m_error(error), m_warnings(warnings) {}

    bool Parse(uint32_t sampleRate, uint32_t track, MidiFile &out);

  private:
    bool Fail(const std::string &what, size_t offset) {
        m_error = what + " at byte offset " + std::to_string(offset);
        return false;
    }
    uint32_t Read32(size_t at) const {
        return (uint32_t{m_bytes[at]} << 24) | (uint32_t{m_bytes[at + 1]} << 16) |
               (uint32_t{m_bytes[at + 2]} << 8) | m_bytes[at + 3];
    }
    uint16_t Read16(size_t at) const {
        return static_cast<uint16_t>((m_bytes[at] << 8) | m_bytes[at + 1]);
    }
    bool Is(size_t at, const char *id) const {
        return at + 4 <= m_end && std::equal(id, id + 4, m_bytes.begin() + at);
    }

    bool ReadHeader(Header &h);
    bool ReadDivision(Header &h);
    bool ReadChunks(const Header &h, std::vector<TrackData> &tracks);
    bool ReadVlq(size_t &pos, size_t end, uint32_t &value);

    /// The state of one track while it is read.
    struct TrackCursor {
        size_t pos = 0;
        size_t end = 0;
        uint64_t tick = 0;
        uint8_t running = 0;      // the last channel status, 0 when none is in effect
        std::string cancelled_by; // the event that ended running status, if one did
    };
    bool ReadTrack(size_t pos, size_t end, TrackData &track);
    /// Each reads one event whose first byte is at `c.pos`; false on an error. ReadMeta sets
    /// `ended` at End of Track.
    bool ReadMeta(TrackCursor &c, TrackData &track, bool &ended);
    bool ReadSysex(TrackCursor &c);
    void SkipSystemMessage(TrackCursor &c);
    bool ReadChannelMessage(TrackCursor &c, TrackData &track);

    void Timeline(const Header &h, uint32_t sampleRate, const std::vector<TrackData> &tracks,
                  uint32_t only, MidiFile &out);

    const std::vector<uint8_t> &m_bytes;
    const size_t m_begin;
    const size_t m_end;
    std::string &m_error;
    std::vector<std::string> &m_warnings;
    uint64_t m_system_bytes_skipped = 0;
    size_t m_first_system_byte = 0;
};

bool Parser::ReadVlq(size_t &pos, size_t end, uint32_t &value) {
    const size_t start = pos;
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos >= end)
            return Fail("variable-length number runs past the end of the track", start);
        const uint8_t byte = m_bytes[pos++];
        value = (value << 7) | (byte & 0x7Fu);
        if ((byte & 0x80u) == 0)
            return true;
    }
    return Fail("variable-length number longer than 4 bytes", start);
}

bool Parser::ReadHeader(Header &h) {
    const size_t at = m_begin;
    if (!Is(at, "MThd"))
        return Fail("not a MIDI file: expected \"MThd\"", at);
    if (at + 8 > m_end)
        return Fail("truncated header chunk", at);
    const uint32_t length = Read32(at + 4);
    if (length < 6)
        return Fail("header chunk of length " + std::to_string(length) +
                        ", shorter than the 6 bytes of format, track count and division",
                    at + 4);
    if (at + 14 > m_end)
        return Fail("truncated header chunk", at);
    if (length > m_end - at - 8)
        return Fail("header chunk of length " + std::to_string(length) +
                        " runs past the end of the file",
                    at + 4);
    if (length > 6)
        m_warnings.push_back("header chunk of length " + std::to_string(length) +
                             ": read its first 6 bytes and skipped the other " +
                             std::to_string(length - 6));
    h.format = Read16(at + 8);
    h.tracks = Read16(at + 10);
    h.division = static_cast<int16_t>(Read16(at + 12));
    h.first_chunk = at + 8 + length;
    if (h.format > 2)
        return Fail("unknown format " + std::to_string(h.format), at + 8);
    if (h.format == 0 && h.tracks != 1)
        return Fail("format 0 with " + Count(h.tracks, "track") + " (expected 1)", at + 10);
    if (h.tracks == 0)
        return Fail("no tracks", at + 10);
    return ReadDivision(h);
}

bool Parser::ReadDivision(Header &h) {
    const size_t at = m_begin + 12;
    if (h.division < 0) {
        // SMPTE: frames per second in the high byte (negative), ticks per frame in the low.
        const int fps = -static_cast<int8_t>(static_cast<uint16_t>(h.division) >> 8);
        const uint32_t ticks_per_frame = static_cast<uint16_t>(h.division) & 0xFFu;
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || ticks_per_frame == 0)
            return Fail("bad SMPTE division " + std::to_string(fps) + " frames/s, " +
                            std::to_string(ticks_per_frame) + " ticks/frame",
                        at);
        // -29 is 30000/1001 frames per second: each tick is 1001 / (30000 * ticks) seconds.
        h.smpte_numerator = fps == 29 ? 1001 : 1;
        h.units_divisor = uint64_t(fps == 29 ? 30000 : fps) * ticks_per_frame;
        return true;
    }
    if (h.division == 0)
        return Fail("division of 0 ticks per quarter note", at);
    h.units_divisor = uint64_t(h.division) * 1000000u;
    return true;
}

bool Parser::ReadChunks(const Header &h, std::vector<TrackData> &tracks) {
    size_t pos = h.first_chunk;
    std::string skipped; // the first chunk of another kind, for a short track count
    uint32_t skipped_count = 0;
    while (tracks.size() < h.tracks) {
        if (pos >= m_end) {
            std::string what = "header announces " + Count(h.tracks, "track") +
                               " but the file holds " + std::to_string(tracks.size());
            if (skipped_count > 0)
                what += " (" + Count(skipped_count, "chunk") +
                        " of another kind skipped, the first " + skipped + ")";
            return Fail(what, pos);
        }
        if (pos + 8 > m_end)
            return Fail("truncated chunk header", pos);
        const uint32_t length = Read32(pos + 4);
        const bool is_track = Is(pos, "MTrk");
        if (length > m_end - pos - 8)
            return Fail(std::string(is_track ? "track" : "unknown") + " chunk of length " +
                            std::to_string(length) + " runs past the end of the file (" +
                            std::to_string(m_end) + " bytes)",
                        pos);
        if (is_track) {
            tracks.emplace_back();
            tracks.back().index = static_cast<uint32_t>(tracks.size() - 1);
            if (!ReadTrack(pos + 8, pos + 8 + length, tracks.back()))
                return false;
        } else if (skipped_count++ == 0) {
            std::string id;
            for (size_t i = 0; i < 4; ++i) {
                const uint8_t c = m_bytes[pos + i];
                id += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
            }
            skipped = "\"" + id + "\" at byte offset " + std::to_string(pos);
        }
        pos += 8 + size_t{length};
    }
    return true;
}

bool Parser::ReadTrack(size_t pos, size_t end, TrackData &track) {
    TrackCursor c;
    c.pos = pos;
    c.end = end;
    while (c.pos < c.end) {
        uint32_t delta;
        if (!ReadVlq(c.pos, c.end, delta))
            return false;
        c.tick += delta;
        if (c.tick > UINT32_MAX)
            return Fail("event time beyond 2^32 ticks", c.pos);
        track.end_tick = static_cast<uint32_t>(c.tick);
        if (c.pos >= c.end)
            return Fail("track ends after a delta time, without an event", c.pos);
        const uint8_t first = m_bytes[c.pos];
        bool ok;
        if (first == 0xFF) {
            bool ended = false;
            ok = ReadMeta(c, track, ended);
            if (ok && ended)
                return true; // anything after End of Track is ignored
        } else if (first == 0xF0 || first == 0xF7) {
            ok = ReadSysex(c);
        } else if (first >= 0xF0) {
            SkipSystemMessage(c);
            ok = true;
        } else {
            ok = ReadChannelMessage(c, track);
        }
        if (!ok)
            return false;
    }
    return true; // a track without an End of Track event is accepted
}

bool Parser::ReadMeta(TrackCursor &c, TrackData &track, bool &ended) {
    const size_t at = c.pos;
    if (c.pos + 2 > c.end)
        return Fail("truncated meta event", at);
    const uint8_t type = m_bytes[c.pos + 1];
    c.pos += 2;
    uint32_t length;
    if (!ReadVlq(c.pos, c.end, length))
        return false;
    if (length > c.end - c.pos)
        return Fail("meta event of " + std::to_string(length) +
                        " bytes runs past the end of the track",
                    at);
    if (type == 0x51) {
        if (length != 3)
            return Fail("tempo event of length " + std::to_string(length) + " (expected 3)", at);
        const uint32_t tempo = (uint32_t{m_bytes[c.pos]} << 16) |
                               (uint32_t{m_bytes[c.pos + 1]} << 8) | m_bytes[c.pos + 2];
        if (tempo == 0)
            return Fail("tempo of 0 microseconds per quarter note", at);
        track.tempos.push_back({static_cast<uint32_t>(c.tick), tempo});
    }
    c.pos += length;
    ended = type == 0x2F;
    return true; // running status goes on, as players read it
}

bool Parser::ReadSysex(TrackCursor &c) {
    const size_t at = c.pos++;
    uint32_t length;
    if (!ReadVlq(c.pos, c.end, length))
        return false;
    if (length > c.end - c.pos)
        return Fail("sysex event of " + std::to_string(length) +
                        " bytes runs past the end of the track",
                    at);
    c.pos += length;
    return true; // running status goes on, as players read it
}

void Parser::SkipSystemMessage(TrackCursor &c) {
    // A stray system byte (a file holds none by the letter of the format): skipped with the
    // data bytes it takes. System common messages end running status, real-time bytes do not.
    const size_t at = c.pos;
    const uint8_t status = m_bytes[c.pos++];
    const int data = status == 0xF2 ? 2 : status == 0xF1 || status == 0xF3 ? 1 : 0;
    for (int i = 0; i < data && c.pos < c.end && m_bytes[c.pos] < 0x80; ++i)
        ++c.pos;
    if (status < 0xF8) {
        c.running = 0;
        c.cancelled_by =
            "the system message " + Hex(status) + " at byte offset " + std::to_string(at);
    }
    if (m_system_bytes_skipped++ == 0)
        m_first_system_byte = at;
}

bool Parser::ReadChannelMessage(TrackCursor &c, TrackData &track) {
    const size_t at = c.pos;
    const uint8_t first = m_bytes[c.pos];
    uint8_t status = first;
    if (first & 0x80u) {
        c.running = first;
        ++c.pos;
    } else if (c.running == 0) {
        return Fail("data byte " + Hex(first) + " without a status byte: " +
                        (c.cancelled_by.empty()
                             ? std::string("no channel message before it in this track")
                             : "running status was cancelled by " + c.cancelled_by),
                    at);
    } else {
        status = c.running;
    }
    const int data_count = (status & 0xE0u) == 0xC0u ? 1 : 2; // C0 and D0 take one
    uint32_t message = status;
    for (int i = 0; i < data_count;) {
        if (c.pos >= c.end)
            return Fail("channel message " + Hex(status) + " runs past the end of the track", at);
        const uint8_t data = m_bytes[c.pos];
        if (data >= 0xF8 && data != 0xFF) { // real-time bytes may come between data bytes
            if (m_system_bytes_skipped++ == 0)
                m_first_system_byte = c.pos;
            ++c.pos;
            continue;
        }
        if (data & 0x80u)
            return Fail("status byte " + Hex(data) + " where a data byte was expected", c.pos);
        message |= uint32_t{data} << (8 * (i + 1));
        ++c.pos;
        ++i;
    }
    track.events.push_back({static_cast<uint32_t>(c.tick), message});
    return true;
}

void Parser::Timeline(const Header &h, uint32_t sampleRate, const std::vector<TrackData> &tracks,
                      uint32_t only, MidiFile &out) {
    auto samples = [&](uint64_t units) { return MulDivRound(units, sampleRate, h.units_divisor); };
    auto map_of = [&](const std::vector<const TrackData *> &from) {
        if (h.smpte_numerator != 0)
            return TempoMap::Smpte(h.smpte_numerator);
        std::vector<TempoChange> tempos;
        for (const TrackData *t : from)
            tempos.insert(tempos.end(), t->tempos.begin(), t->tempos.end());
        return TempoMap::FromTempos(tempos);
    };
    auto played = [&](const TrackData &t) { return only == 0 || t.index + 1 == only; };

    if (h.format == 2) {
        // One sequence after another, each from the end of the one before, on its own map.
        uint64_t start = 0; // units; below 2^72 in theory, so it saturates
        for (const TrackData &t : tracks) {
            if (!played(t))
                continue;
            const TempoMap map = map_of({&t});
            if (h.smpte_numerator == 0)
                for (const TempoChange &c : t.tempos)
                    out.tempos.push_back(
                        {samples(start + map.Units(c.tick)), c.microseconds_per_quarter});
            for (const TrackEvent &e : t.events)
                out.events.push_back(
                    {samples(start + map.Units(e.tick)), e.message, e.tick, t.index});
            const uint64_t length = map.Units(t.end_tick);
            start = start > UINT64_MAX - length ? UINT64_MAX : start + length;
        }
        out.end_sample = samples(start);
        return;
    }

    // Formats 0 and 1: one tempo map for all tracks; playing order by tick, then track, then
    // position in the track.
    std::vector<const TrackData *> all;
    for (const TrackData &t : tracks)
        all.push_back(&t);
    const TempoMap map = map_of(all);
    if (h.smpte_numerator == 0) {
        // Every track's tempo changes time the played ones, so all are kept, by tick.
        std::vector<TempoChange> tempos;
        for (const TrackData &t : tracks)
            tempos.insert(tempos.end(), t.tempos.begin(), t.tempos.end());
        std::stable_sort(
            tempos.begin(), tempos.end(),
            [](const TempoChange &x, const TempoChange &y) { return x.tick < y.tick; });
        for (const TempoChange &c : tempos)
            out.tempos.push_back({samples(map.Units(c.tick)), c.microseconds_per_quarter});
    }
    struct Raw {
        uint32_t tick, message, track;
    };
    std::vector<Raw> raw;
    uint32_t end_tick = 0;
    for (const TrackData &t : tracks) {
        if (!played(t))
            continue;
        end_tick = std::max(end_tick, t.end_tick);
        for (const TrackEvent &e : t.events)
            raw.push_back({e.tick, e.message, t.index});
    }
    std::stable_sort(raw.begin(), raw.end(), [](const Raw &x, const Raw &y) {
        return x.tick != y.tick ? x.tick < y.tick : x.track < y.track;
    });
    for (const Raw &e : raw)
        out.events.push_back({samples(map.Units(e.tick)), e.message, e.tick, e.track});
    out.end_sample = samples(map.Units(end_tick));
}

bool Parser::Parse(uint32_t sampleRate, uint32_t track, MidiFile &out) {
    Header h;
    if (!ReadHeader(h))
        return false;
    out.format = h.format;
    out.tracks = h.tracks;
    out.division = h.division;
    std::vector<TrackData> tracks;
    if (!ReadChunks(h, tracks))
        return false;
    if (track > tracks.size()) {
        m_error = "there is no track " + std::to_string(track) + ": the file holds " +
                  Count(tracks.size(), "track");
        return false;
    }
    if (m_system_bytes_skipped > 0)
        m_warnings.push_back("skipped " + Count(m_system_bytes_skipped, "stray system byte") +
                             " inside tracks, the first at byte offset " +
                             std::to_string(m_first_system_byte));
    Timeline(h, sampleRate, tracks, track, out);
    return true;
}

/// A RIFF RMID file holds a Standard MIDI File in its "data" chunk. Finds it, or answers false
/// with the reason. Chunk sizes are little-endian and chunks are padded to even lengths.
bool FindRmidData(const std::vector<uint8_t> &bytes, size_t &begin, size_t &end,
                  std::string &error) {
    auto le32 = [&](size_t at) {
        return uint32_t{bytes[at]} | (uint32_t{bytes[at + 1]} << 8) |
               (uint32_t{bytes[at + 2]} << 16) | (uint32_t{bytes[at + 3]} << 24);
    };
    if (bytes.size() < 12 || !std::equal(bytes.begin() + 8, bytes.begin() + 12, "RMID")) {
        error = "a RIFF file, but not of form RMID (a MIDI file in RIFF) at byte offset 8";
        return false;
    }
    // Bound by the file, also where the RIFF size says more: such files are common. The sum in
    // 64 bits: a RIFF size from 0xFFFFFFF8 up passes a 32-bit size_t.
    const auto riff_end =
        static_cast<size_t>(std::min<uint64_t>(bytes.size(), uint64_t{8} + le32(4)));
    for (size_t pos = 12; pos + 8 <= riff_end;) {
        const uint32_t length = le32(pos + 4);
        if (std::equal(bytes.begin() + pos, bytes.begin() + pos + 4, "data")) {
            begin = pos + 8;
            end = begin + std::min<size_t>(length, bytes.size() - begin);
            return true;
        }
        if (length > riff_end - pos - 8)
            break;
        pos += 8 + size_t{length} + (length & 1u);
    }
    error = "RIFF RMID file without a \"data\" chunk at byte offset 12";
    return false;
}

} // namespace

bool ParseMidiFile(const std::vector<uint8_t> &bytes, uint32_t sampleRate, MidiFile &out,
                   std::string &error, uint32_t track) {
    out = MidiFile{};
    size_t begin = 0;
    size_t end = bytes.size();
    if (bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, "RIFF") &&
        !FindRmidData(bytes, begin, end, error))
        return false;
    return Parser(bytes, begin, end, error, out.warnings).Parse(sampleRate, track, out);
}
