/*
 * Turns the bytes of a Standard MIDI File into one list of channel messages placed in samples.
 * Parse checks the header and walks the chunks, and Track appends raw messages and tempo changes
 * to two lists that the tracks share, still timed in ticks. Only when the announced tracks are
 * read are both lists sorted and ticks converted, because a tempo change in one track also times
 * the messages of the others. A failure leaves through Fail, which sets the error text and answers
 * false; the result may then hold header fields but no events.
 */
#include "MidiFile.h"

#include <algorithm>
#include <cstdio>

uint64_t MulDivRound(uint64_t a, uint32_t b, uint64_t c) {
    // 128-bit product hi:lo of a and b.
    const uint64_t p0 = (a & 0xFFFFFFFFu) * b;
    // Neither partial product can overflow, as both factors are below 2^32.
    const uint64_t p1 = (a >> 32) * b;
    // The shift drops the upper half of p1, which the next line adds to hi. A sum smaller than one
    // of its terms has wrapped, so that comparison yields the carry.
    uint64_t lo = p0 + (p1 << 32);
    uint64_t hi = (p1 >> 32) + (lo < p0 ? 1 : 0);
    // For a * b = 7 and c = 2 this divides 8 by 2 and gives 4, where plain division would give 3.
    // For an odd c, c / 2 rounds down, which is still right as no exact half can occur.
    const uint64_t with_half = lo + c / 2; // round half up
    hi += with_half < lo ? 1 : 0;
    lo = with_half;
    // Long division, one bit at a time; c stays below 2^63 for every caller.
    uint64_t quotient = 0;
    uint64_t remainder = 0;
    for (int bit = 127; bit >= 0; --bit) {
        const uint64_t next = bit >= 64 ? (hi >> (bit - 64)) & 1u : (lo >> bit) & 1u;
        // The remainder is below c here, so the shifted value is at most 2c - 1: it fits in 64
        // bits, and one subtraction brings it below c again.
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

// Holds from its tick until the next change, in whichever track it was found.
struct TempoChange {
    uint32_t tick;
    uint32_t microseconds_per_quarter;
};

// A channel message before its time in samples is known; the track is kept as the second sort key.
struct RawEvent {
    uint32_t tick;
    uint32_t message;
    uint32_t track;
};

class Parser {
  public:
    Parser(const std::vector<uint8_t> &bytes, std::string &error)
        : m_bytes(bytes), m_error(error) {}

    // Answers false in every case, so that a caller can report and leave in one return statement.
    bool Fail(const std::string &what, size_t offset) {
        m_error = what + " at byte offset " + std::to_string(offset);
        return false;
    }

    // Big-endian, as are the other numbers of the format. On failure `value` is left untouched.
    bool Read32(size_t offset, uint32_t &value) const {
        if (offset + 4 > m_bytes.size())
            return false;
        value = (uint32_t{m_bytes[offset]} << 24) | (uint32_t{m_bytes[offset + 1]} << 16) |
                (uint32_t{m_bytes[offset + 2]} << 8) | m_bytes[offset + 3];
        return true;
    }

    // Does no bounds check: Parse calls it only once it knows that the first 14 bytes exist.
    uint16_t Read16(size_t offset) const {
        return static_cast<uint16_t>((m_bytes[offset] << 8) | m_bytes[offset + 1]);
    }

    /// A variable-length quantity of at most 4 bytes inside [pos, end).
    bool ReadVlq(size_t &pos, size_t end, uint32_t &value) {
        // Kept so that an error names the first byte of the number, not the one where reading
        // stopped.
        const size_t start = pos;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos >= end)
                return Fail("variable-length number runs past the end of the track", start);
            const uint8_t byte = m_bytes[pos++];
            // Seven bits per byte, high group first; a set top bit means another byte follows.
            // 0x81 0x48 gives 1 * 128 + 72 = 200. Four bytes hold at most 28 bits.
            value = (value << 7) | (byte & 0x7Fu);
            if ((byte & 0x80u) == 0)
                return true;
        }
        return Fail("variable-length number longer than 4 bytes", start);
    }

    // Reads one track body in [pos, end). After a failure the lists may hold part of the track,
    // but Parse returns before it uses them.
    bool Track(size_t pos, size_t end, uint32_t track, std::vector<RawEvent> &events,
               std::vector<TempoChange> &tempos) {
        // Wider than the stored tick, so that the sum can be checked against 32 bits before it is
        // narrowed.
        uint64_t tick = 0;
        uint8_t running = 0;
        while (pos < end) {
            uint32_t delta;
            if (!ReadVlq(pos, end, delta))
                return false;
            tick += delta;
            if (tick > UINT32_MAX)
                return Fail("event time beyond 2^32 ticks", pos);
            if (pos >= end)
                return Fail("track ends after a delta time, without an event", pos);
            const size_t event_offset = pos;
            const uint8_t first = m_bytes[pos];

            if (first == 0xFF) { // meta event
                if (pos + 2 > end)
                    return Fail("truncated meta event", event_offset);
                const uint8_t type = m_bytes[pos + 1];
                pos += 2;
                uint32_t length;
                if (!ReadVlq(pos, end, length))
                    return false;
                // ReadVlq leaves pos at or before end, so the subtraction cannot wrap, whereas pos
                // + length might on a 32-bit target.
                if (length > end - pos)
                    return Fail("meta event of " + std::to_string(length) +
                                    " bytes runs past the end of the track",
                                event_offset);
                if (type == 0x51) {
                    if (length != 3)
                        return Fail("tempo event of length " + std::to_string(length) +
                                        " (expected 3)",
                                    event_offset);
                    // The bytes 07 A1 20 give 500000 microseconds per quarter note, or 120 beats
                    // per minute.
                    const uint32_t tempo = (uint32_t{m_bytes[pos]} << 16) |
                                           (uint32_t{m_bytes[pos + 1]} << 8) | m_bytes[pos + 2];
                    if (tempo == 0)
                        return Fail("tempo of 0 microseconds per quarter note", event_offset);
                    tempos.push_back({static_cast<uint32_t>(tick), tempo});
                }
                // Moves past the body of every meta event, the tempo just read included, before
                // the end-of-track test.
                pos += length;
                running = 0;
                if (type == 0x2F)
                    return true; // end of track; anything after it is ignored
                continue;
            }
            if (first == 0xF0 || first == 0xF7) { // sysex, skipped
                // Only the status byte is passed here; unlike a meta event, a sysex event has no
                // type byte before its length.
                ++pos;
                uint32_t length;
                if (!ReadVlq(pos, end, length))
                    return false;
                if (length > end - pos)
                    return Fail("sysex event of " + std::to_string(length) +
                                    " bytes runs past the end of the track",
                                event_offset);
                pos += length;
                running = 0;
                continue;
            }

            uint8_t status;
            if (first & 0x80u) {
                // 0xF0, 0xF7 and 0xFF were handled above, so this catches the other system bytes.
                if (first >= 0xF0)
                    return Fail("unexpected system status byte " + Hex(first), event_offset);
                status = first;
                running = first;
                ++pos;
            } else {
                // 0 can stand for "none" because a stored status is always between 0x80 and 0xEF.
                if (running == 0)
                    return Fail("data byte " + Hex(first) +
                                    " without a status byte (no running "
                                    "status in effect)",
                                event_offset);
                // pos stays where it is: the byte just looked at is already the first data byte.
                status = running;
            }
            const int data_count = (status & 0xE0u) == 0xC0u ? 1 : 2; // C0 and D0 take one
            uint32_t message = status;
            for (int i = 0; i < data_count; ++i) {
                if (pos >= end)
                    return Fail("channel message " + Hex(status) +
                                    " runs past the end of the track",
                                event_offset);
                const uint8_t data = m_bytes[pos];
                if (data & 0x80u)
                    return Fail("status byte " + Hex(data) + " where a data byte was expected",
                                pos);
                // The bytes 90 3C 40 become 0x403C90, with the status lowest.
                message |= uint32_t{data} << (8 * (i + 1));
                ++pos;
            }
            events.push_back({static_cast<uint32_t>(tick), message, track});
        }
        return true; // a track without an end-of-track event is accepted
    }

    bool Parse(uint32_t sampleRate, MidiFile &out) {
        if (m_bytes.size() < 4 || !std::equal(m_bytes.begin(), m_bytes.begin() + 4, "MThd"))
            return Fail("not a MIDI file: expected \"MThd\"", 0);
        uint32_t header_length;
        // The 14 bytes cover the chunk id, the length and the three 16-bit fields read below; they
        // also keep the subtraction of 8 from wrapping.
        if (!Read32(4, header_length) || m_bytes.size() < 14)
            return Fail("truncated header chunk", 0);
        if (header_length < 6)
            return Fail("header chunk of length " + std::to_string(header_length) +
                            " (expected at least 6)",
                        4);
        if (header_length > m_bytes.size() - 8)
            return Fail("header chunk of length " + std::to_string(header_length) +
                            " runs past the end of the file",
                        4);
        out.format = Read16(8);
        out.tracks = Read16(10);
        out.division = static_cast<int16_t>(Read16(12));
        if (out.format == 2)
            return Fail("format 2 (independent sequences) is not supported", 8);
        if (out.format > 2)
            return Fail("unknown format " + std::to_string(out.format), 8);
        if (out.format == 0 && out.tracks != 1)
            return Fail("format 0 with " + std::to_string(out.tracks) + " tracks (expected 1)", 10);
        if (out.tracks == 0)
            return Fail("no tracks", 10);

        // An event's time in seconds is its units divided by the denominator. Keeping the two
        // apart as integers leaves the only rounding to MulDivRound.
        uint64_t units_per_tick_numerator = 1; // SMPTE: ticks to seconds
        uint64_t denominator;                  // per second, times sampleRate in the result
        const bool smpte = out.division < 0;
        if (smpte) {
            // The high byte is the negated frame rate. 0xE728 gives 25 frames/s and 40 ticks per
            // frame, so the denominator is 1000 and a tick lasts 1 ms.
            const int fps = -static_cast<int8_t>(static_cast<uint16_t>(out.division) >> 8);
            const uint32_t ticks_per_frame = static_cast<uint16_t>(out.division) & 0xFFu;
            if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || ticks_per_frame == 0)
                return Fail("bad SMPTE division " + std::to_string(fps) + " frames/s, " +
                                std::to_string(ticks_per_frame) + " ticks/frame",
                            12);
            units_per_tick_numerator = fps == 29 ? 1001 : 1; // 29.97 drop-frame
            denominator = uint64_t(fps == 29 ? 30000 : fps) * ticks_per_frame;
        } else {
            if (out.division == 0)
                return Fail("division of 0 ticks per quarter note", 12);
            // At 480 ticks per quarter and the starting tempo, tick 960 is 960 * 500000 =
            // 480000000 units. The denominator is the same number, so the event falls at one
            // second, sample 48000 at 48 kHz.
            denominator = uint64_t(out.division) * 1000000u;
        }

        std::vector<RawEvent> events;
        std::vector<TempoChange> tempos;
        size_t pos = 8 + header_length;
        uint32_t found = 0;
        // Only track chunks count towards the announced number. Other chunks are stepped over, and
        // whatever follows the last announced track is not read.
        while (found < out.tracks) {
            if (pos >= m_bytes.size())
                return Fail("header announces " + std::to_string(out.tracks) +
                                " tracks but the file holds " + std::to_string(found),
                            pos);
            uint32_t length;
            if (pos + 8 > m_bytes.size() || !Read32(pos + 4, length))
                return Fail("truncated chunk header", pos);
            const bool is_track =
                std::equal(m_bytes.begin() + pos, m_bytes.begin() + pos + 4, "MTrk");
            if (length > m_bytes.size() - pos - 8)
                return Fail(std::string(is_track ? "track" : "unknown") + " chunk of length " +
                                std::to_string(length) + " runs past the end of the file (" +
                                std::to_string(m_bytes.size()) + " bytes)",
                            pos);
            if (is_track) {
                // Passing `found` numbers the tracks without gaps even when unknown chunks lie
                // between them.
                if (!Track(pos + 8, pos + 8 + length, found, events, tempos))
                    return false;
                ++found;
            }
            pos += 8 + size_t{length};
        }

        // Playing order: by tick, then track, then position in the track.
        std::stable_sort(events.begin(), events.end(), [](const RawEvent &x, const RawEvent &y) {
            return x.tick != y.tick ? x.tick < y.tick : x.track < y.track;
        });
        // Stable, so that of two changes at the same tick the one read later is applied last and
        // stays in force.
        std::stable_sort(
            tempos.begin(), tempos.end(),
            [](const TempoChange &x, const TempoChange &y) { return x.tick < y.tick; });

        // Each event's exact time in tempo units (microseconds times ticks per quarter), then
        // one rounding to samples.
        uint64_t units = 0;
        // `units` is the time at unit_tick, with `tempo` in force from there on. Ticks below 2^32
        // and tempos below 2^24 keep the units below 2^56.
        uint32_t unit_tick = 0;
        uint32_t tempo = 500000; // 120 beats per minute until the first tempo event
        size_t next_tempo = 0;
        out.events.clear();
        for (const RawEvent &e : events) {
            uint64_t event_units;
            if (smpte) {
                event_units = uint64_t{e.tick} * units_per_tick_numerator;
            } else {
                // Both lists are in tick order, so one pass over the tempos serves all events, and
                // e.tick is never below unit_tick. Each stretch is charged at the tempo that held
                // before the change.
                while (next_tempo < tempos.size() && tempos[next_tempo].tick <= e.tick) {
                    units += uint64_t{tempos[next_tempo].tick - unit_tick} * tempo;
                    unit_tick = tempos[next_tempo].tick;
                    tempo = tempos[next_tempo].microseconds_per_quarter;
                    ++next_tempo;
                }
                event_units = units + uint64_t{e.tick - unit_tick} * tempo;
            }
            out.events.push_back(
                {MulDivRound(event_units, sampleRate, denominator), e.message, e.tick, e.track});
        }
        return true;
    }

  private:
    const std::vector<uint8_t> &m_bytes;
    std::string &m_error;
};

} // namespace

bool ParseMidiFile(const std::vector<uint8_t> &bytes, uint32_t sampleRate, MidiFile &out,
                   std::string &error) {
    // Clears what an earlier parse left in `out`. `error` is written only on failure.
    out = MidiFile{};
    return Parser(bytes, error).Parse(sampleRate, out);
}
