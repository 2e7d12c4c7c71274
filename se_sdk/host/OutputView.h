// The host view of one output: what a host reads from an output's buffer, sample by sample.
// The module writes the buffer; the host view replaces two kinds of sample with the output's
// last value: every sample while the module has reported the output Static (a Static report
// says the value stays, so the host may hold it without reading), and every sample the module
// left unwritten (it still holds the unwritten mark). module-host's renderer and the LV2
// adapter both make their outputs through this, so the two agree sample for sample.
#pragma once

#include "se_sdk/SeHostInterface.h"
#include "se_sdk/host/Unwritten.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

/// A state report for an output, as an offset into the block it came in.
struct ReportAt {
    int32_t offset; // a report at offset i takes effect before sample i
    int32_t state;  // a PinState word
};

/// Where in a block of `frames` samples starting at host clock `blockClock` a report stamped
/// `clock` takes effect: a stamp before the block counts from its start (the clock wraps at 32
/// bits, so it reads as far ahead), one past its end at its end.
inline int32_t ReportOffset(uint32_t clock, uint32_t blockClock, int32_t frames) {
    return static_cast<int32_t>(
        std::min<uint32_t>(clock - blockClock, static_cast<uint32_t>(frames)));
}

class OutputView {
  public:
    /// `initial` is what the output holds before the module writes it: the pin's default.
    explicit OutputView(float initial = 0.0f) : m_last(initial) {}

    /// A state report takes effect: Static holds the last value, any other state releases it.
    void Report(int32_t state) { m_holding = state == static_cast<int32_t>(PinState::Static); }
    bool Holding() const { return m_holding; }
    float Last() const { return m_last; }

    /// The host view of `written` [from, until) into `out` (which may be `written` itself).
    void Copy(const float *written, float *out, int32_t from, int32_t until) {
        float last = m_last;
        if (m_holding) {
            std::fill(out + from, out + until, last);
            return;
        }
        for (int32_t i = from; i < until; ++i) {
            const float sample = written[i];
            if (!IsUnwritten(sample))
                last = sample;
            out[i] = last;
        }
        m_last = last;
    }

    /// As Copy, calling `seen(before, sample, i)` for every written sample, held or not, so a
    /// monitor can judge what the module wrote against what the host shows.
    template <typename Seen>
    void CopyWatched(const float *written, float *out, int32_t from, int32_t until, Seen &&seen) {
        float last = m_last;
        for (int32_t i = from; i < until; ++i) {
            const float sample = written[i];
            if (!IsUnwritten(sample)) {
                seen(last, sample, i);
                if (!m_holding)
                    last = sample;
            }
            out[i] = last;
        }
        m_last = last;
    }

    /// `frames` samples of the held value, for a block the module is not called for.
    void Hold(float *out, size_t frames) const { std::fill(out, out + frames, m_last); }

    /// The host view of a whole block: each report takes effect at its offset, in the order
    /// they came; one whose offset has passed takes effect at once.
    void Block(const float *written, float *out, int32_t frames, const ReportAt *reports,
               size_t count) {
        int32_t i = 0;
        for (size_t r = 0;; ++r) {
            const int32_t until = r < count ? std::min(reports[r].offset, frames) : frames;
            if (until > i) {
                Copy(written, out, i, until);
                i = until;
            }
            if (r == count)
                return;
            Report(reports[r].state);
        }
    }

  private:
    float m_last;
    bool m_holding = false;
};
