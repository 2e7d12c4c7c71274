#include "QuenvarModel.h"

#include <algorithm>
#include <cstring>

namespace {
const uint32_t kScaleBits = 0x3C010204u; // the float nearest 1/127

float Scale() {
    float c;
    std::memcpy(&c, &kScaleBits, sizeof c);
    return c;
}
} // namespace

void QuenvarModel::Open(uint32_t clock) {
    m_clock = clock; // what was sent before is in stamp order already
    std::fill(std::begin(m_velocity), std::end(m_velocity), 0);
}

void QuenvarModel::Send(uint32_t stamp, int32_t type, int32_t a, int32_t b, int32_t target) {
    Pending e{stamp, type, a, b, target};
    // Behind everything stamped at or before it, asleep or not: the first later stamp, by
    // signed difference, is where it goes.
    auto at = std::find_if(m_pending.begin(), m_pending.end(),
                           [&](const Pending &p) { return Before(stamp, p.stamp); });
    m_pending.insert(at, e);
}

void QuenvarModel::Resume(uint32_t clock) {
    const uint32_t stale = m_clock;
    m_clock = clock;
    Raise(stale);
}

void QuenvarModel::Raise(uint32_t stale) {
    // Late: before the clock; after a sleep of 2^31 samples or more, where the signed distance
    // says nothing, between the clock before the sleep and the new one. Late events move up
    // to the clock and lead in their queue order; the others follow by distance from the
    // clock, in their queue order where that is equal.
    const uint32_t slept = m_clock - stale;
    std::vector<Pending> raised, others;
    for (Pending &p : m_pending) {
        const bool late = slept >= 0x80000000u ? p.stamp - stale < slept : Before(p.stamp, m_clock);
        if (late) {
            p.stamp = m_clock;
            raised.push_back(p);
        } else {
            others.push_back(p);
        }
    }
    std::stable_sort(others.begin(), others.end(), [&](const Pending &x, const Pending &y) {
        return x.stamp - m_clock < y.stamp - m_clock;
    });
    raised.insert(raised.end(), others.begin(), others.end());
    m_pending = raised;
}

void QuenvarModel::Block(int32_t frames, float *out, bool *written) {
    std::fill(written, written + frames, false);
    const uint32_t end = m_clock + static_cast<uint32_t>(frames);
    int32_t done = 0;
    while (done < frames) {
        // The next cut: the first pending stamp inside the block, or the block's end.
        const bool due = !m_pending.empty() && Before(m_pending.front().stamp, end);
        const int32_t cut =
            due ? static_cast<int32_t>(m_pending.front().stamp - (m_clock - done)) : frames;
        if (cut > done) {
            Stretch(done, cut - done, out, written);
            m_clock += static_cast<uint32_t>(cut - done);
            done = cut;
        }
        if (due) {
            const Pending e = m_pending.front();
            m_pending.erase(m_pending.begin());
            Apply(e);
        }
    }
}

void QuenvarModel::Apply(const Pending &e) {
    if (e.type == 0) {     // pin update
        if (e.target == 1) // Channel: a 16-bit store into the low half
            m_channel_bits =
                (m_channel_bits & 0xFFFF0000u) | (static_cast<uint32_t>(e.b) & 0xFFFFu);
        // Any pin: report the current state; while resting, count down from the block size.
        reports.push_back({m_clock, m_state});
        if (m_state == 1) {
            m_countdown = m_block_size;
            m_idle_installed = true;
        } else {
            m_idle_installed = false;
        }
        return;
    }
    if (e.type != 2)
        return; // other types have no effect
    const auto word = static_cast<uint32_t>(e.a);
    const uint32_t kind = word & 0xF0u;
    const uint32_t note = (word >> 8) & 0xFFu;
    const uint32_t velocity = (word >> 16) & 0xFFu;
    if (kind == 0xF0u || (word & 0x0Fu) + 1u != m_channel_bits || note > 127)
        return;
    const bool note_on = kind == 0x90u && velocity > 0;
    const bool note_off = kind == 0x80u || (kind == 0x90u && velocity == 0);
    if (note_off) {
        m_velocity[note] = 0;
        bool any = false;
        for (int32_t v : m_velocity)
            any |= v != 0;
        if (!any)
            m_step = m_level / 1102.5f;
    } else if (note_on) {
        m_step = 0.0f;
        m_zero_runs = 0; // every release needs its own two stretches that end at 0
        m_velocity[note] = static_cast<int32_t>(velocity);
        int32_t sum = 0, count = 0;
        for (int32_t v : m_velocity) {
            sum += v;
            count += v != 0;
        }
        const float mean = static_cast<float>(sum + static_cast<int32_t>(velocity)) /
                           static_cast<float>(count + 1);
        m_level = mean * Scale();
        m_state = 2;
        m_idle_installed = false;
    }
}

void QuenvarModel::Stretch(int32_t from, int32_t count, float *out, bool *written) {
    // The block function is chosen when the stretch starts; one installed during it counts
    // from the next stretch.
    const bool idle = m_idle_installed;
    Generate(from, count, out, written);
    if (!idle)
        return;
    m_countdown = std::max<int64_t>(m_countdown - count, INT32_MIN);
    if (m_countdown <= 0 && m_pending.empty()) {
        m_zero_runs = 0;
        ++sleep_requests;
    }
}

void QuenvarModel::Generate(int32_t from, int32_t count, float *out, bool *written) {
    if (m_sent != m_state) {
        reports.push_back({m_clock, m_state});
        m_sent = m_state;
    }
    if (m_state != 2)
        return;
    for (int32_t i = from; i < from + count; ++i) {
        out[i] = m_level;
        written[i] = true;
        m_level = std::max(m_level - m_step, 0.0f);
    }
    if (m_level == 0.0f) {
        m_step = 0.0f;
        if (m_zero_runs++ > 0) {
            m_state = 1;
            m_idle_installed = true;
        }
    }
}
