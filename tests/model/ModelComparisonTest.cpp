// Long random sessions through the module's boundary and through the independent model: every
// sample (and every unwritten position), every state report and every sleep request must agree.
#include "QuenvarModel.h"
#include "modules/quenvar/Module.h"
#include "se_sdk/host/Unwritten.h"
#include "support/Boundary.h"
#include "support/RecordingHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

namespace {

struct Rng {
    std::mt19937_64 engine;
    int64_t Between(int64_t low, int64_t high) {
        return low + static_cast<int64_t>(engine() % static_cast<uint64_t>(high - low + 1));
    }
    bool Chance(int percent) { return Between(0, 99) < percent; }
};

/// One random event for a stamp: mostly notes on channel 1, sometimes anything.
void RandomEvent(Rng &rng, int32_t &type, int32_t &a, int32_t &b, int32_t &target) {
    target = 0;
    b = 0;
    if (rng.Chance(8)) { // a pin update of any pin, with a Channel value worth trying
        type = 0;
        target = static_cast<int32_t>(rng.Between(0, 2));
        a = static_cast<int32_t>(rng.Between(0, 2));
        const int32_t values[] = {1, 1, 1, 2, 0, 17, 65537, -1, 16};
        b = values[rng.Between(0, 8)];
        return;
    }
    if (rng.Chance(3)) { // a type with no effect
        type = rng.Chance(50) ? 1 : 6;
        a = static_cast<int32_t>(rng.engine());
        return;
    }
    type = 2;
    uint32_t status;
    if (rng.Chance(70))
        status = rng.Chance(50) ? 0x90u : 0x80u;
    else
        status = static_cast<uint32_t>(rng.Between(0, 15)) << 4;
    const uint32_t channel = rng.Chance(80) ? 0u : static_cast<uint32_t>(rng.Between(0, 15));
    const uint32_t note = rng.Chance(95) ? static_cast<uint32_t>(rng.Between(58, 66))
                                         : static_cast<uint32_t>(rng.Between(0, 255));
    const uint32_t velocity = rng.Chance(10) ? 0u : static_cast<uint32_t>(rng.Between(1, 255));
    a = static_cast<int32_t>(status | channel | note << 8 | velocity << 16 |
                             static_cast<uint32_t>(rng.Between(0, 255)) << 24);
    b = static_cast<int32_t>(rng.engine());
}

class Comparison {
  public:
    explicit Comparison(uint64_t seed) : m_rng{std::mt19937_64(seed)} {}

    void Run(int blocks) {
        auto *module = new Module(RecordingHost::Callback);
        SeDescriptor *d = module->GetDescriptor();
        m_host.Attach(d);
        const int32_t block_size =
            static_cast<int32_t>(m_rng.Between(0, 4) == 0 ? 1 : m_rng.Between(1, 2048));
        boundary::Request(d, DispatchOp::SetBlockSize, 0, block_size);
        m_model.SetBlockSize(block_size);
        uint32_t clock = m_rng.Chance(30) ? 0u - static_cast<uint32_t>(m_rng.Between(1, 20000))
                                          : static_cast<uint32_t>(m_rng.engine());
        // Events may come before Open, stamped against the host's clock, which the module does
        // not know yet.
        if (m_rng.Chance(30))
            for (int e = static_cast<int>(m_rng.Between(1, 3)); e > 0; --e)
                SendRandom(d, clock, 3000);
        m_host.sample_clock = clock;
        m_host.pin_count = 3;
        boundary::Request(d, DispatchOp::Open);
        m_model.Open(clock);
        std::vector<float> buffer(4096 + 64);
        boundary::BindBuffer(d, 2, buffer.data());

        bool asleep = false;
        for (int block = 0; block < blocks && !::testing::Test::HasFailure(); ++block) {
            const int32_t frames =
                static_cast<int32_t>(m_rng.Chance(20) ? 1 : m_rng.Between(1, 4000));
            if (asleep && m_rng.Chance(60)) { // the host skips this block
                // and hands over events stamped from its clock on, in any order: late by the
                // Resume, or still ahead of it.
                if (m_rng.Chance(50))
                    for (int e = static_cast<int>(m_rng.Between(1, 6)); e > 0; --e)
                        SendRandom(d, clock, m_rng.Chance(50) ? 0 : 3000);
                clock += static_cast<uint32_t>(frames);
                if (m_rng.Chance(5)) { // a sleep of 2^31 samples or more, then a waking event
                    clock += 0x80000000u + static_cast<uint32_t>(m_rng.Between(0, 1 << 30));
                    SendRandom(d, clock, 100);
                }
                continue;
            }
            if (asleep) {
                m_host.sample_clock = clock;
                boundary::Request(d, DispatchOp::Resume);
                m_model.Resume(clock);
                asleep = false;
            }
            const int events = m_rng.Chance(30) ? 0 : static_cast<int>(m_rng.Between(1, 6));
            for (int e = 0; e < events; ++e)
                SendRandom(d, clock, frames + (m_rng.Chance(10) ? 500 : 0));

            const int32_t offset = static_cast<int32_t>(m_rng.Between(0, 60));
            // The stretch, everything before it and a guard after it start out unwritten.
            const int32_t checked = offset + frames + 64;
            for (int32_t i = 0; i < checked; ++i)
                std::memcpy(&buffer[static_cast<size_t>(i)], &kUnwrittenBits, sizeof(float));
            const int sleeps_before = m_model.sleep_requests;
            m_host.sample_clock = clock;
            boundary::Block(d, offset, frames);
            std::vector<float> expected(static_cast<size_t>(frames));
            std::unique_ptr<bool[]> written(new bool[static_cast<size_t>(frames)]);
            m_model.Block(frames, expected.data(), written.get());
            clock += static_cast<uint32_t>(frames);
            Compare(buffer, offset, frames, expected, written.get(), block);
            if (m_model.sleep_requests > sleeps_before && m_rng.Chance(70))
                asleep = true;
        }
        boundary::Close(d);
    }

  private:
    void SendRandom(SeDescriptor *d, uint32_t clock, int32_t span) {
        const uint32_t stamp = clock + static_cast<uint32_t>(m_rng.Between(0, span));
        int32_t type, a, b, target;
        RandomEvent(m_rng, type, a, b, target);
        SeHostEvent e{stamp, type, a, b, target};
        boundary::Request(d, DispatchOp::SendEvent, 0, 0, &e);
        m_model.Send(stamp, type, a, b, target);
    }

    void Compare(const std::vector<float> &buffer, int32_t offset, int32_t frames,
                 const std::vector<float> &expected, const bool *written, int block) {
        for (int32_t i = 0; i < offset + frames + 64; ++i) {
            uint32_t bits;
            std::memcpy(&bits, &buffer[static_cast<size_t>(i)], sizeof bits);
            const int32_t k = i - offset;
            if (k < 0 || k >= frames) {
                ASSERT_EQ(bits, kUnwrittenBits)
                    << "write outside the block at " << i << ", block " << block;
                continue;
            }
            if (!written[k]) {
                ASSERT_EQ(bits, kUnwrittenBits)
                    << "sample " << k << " of block " << block << " written";
                continue;
            }
            uint32_t want;
            std::memcpy(&want, &expected[static_cast<size_t>(k)], sizeof want);
            ASSERT_EQ(bits, want) << "sample " << k << " of block " << block;
        }
        const auto reports = m_host.StateReports();
        ASSERT_EQ(reports.size(), m_model.reports.size()) << "reports after block " << block;
        for (size_t r = 0; r < reports.size(); ++r) {
            ASSERT_EQ(reports[r].first, m_model.reports[r].state) << "report " << r;
            ASSERT_EQ(reports[r].second, m_model.reports[r].clock) << "report " << r;
        }
        ASSERT_EQ(m_host.SleepRequests(), static_cast<size_t>(m_model.sleep_requests))
            << "sleep requests after block " << block;
    }

    Rng m_rng;
    RecordingHost m_host;
    QuenvarModel m_model;
};

/// A number from the environment, or `otherwise` where it is unset.
uint64_t FromEnvironment(const char *name, uint64_t otherwise) {
    const char *text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : otherwise;
}

// QUENVAR_MODEL_SESSIONS sessions (300 by default); session k of QUENVAR_MODEL_SEED (0 by
// default) starts its generator at SEED * 2^32 + k, so every seed gives other sessions.
TEST(ModelComparison, RandomSessionsAgreeSampleForSampleAndReportForReport) {
    const uint64_t sessions = FromEnvironment("QUENVAR_MODEL_SESSIONS", 300);
    const uint64_t base = FromEnvironment("QUENVAR_MODEL_SEED", 0) << 32;
    for (uint64_t k = 1; k <= sessions && !HasFailure(); ++k) {
        SCOPED_TRACE(base + k);
        Comparison(base + k).Run(80);
    }
}

} // namespace
