// Fuzz target: bytes become a valid host session (events, blocks of any size at any buffer
// offset, sleeps honoured and resumed, a clock anywhere including next to its wrap) against the
// module, compared sample for sample and report for report with the independent model. Every
// write must stay inside its block and every sample inside [0, 255/127], and whenever the module
// asks to sleep the last sample it wrote must be 0, since the host holds that sample: a check
// that does not lean on the model's rules.
#include "model/QuenvarModel.h"
#include "modules/quenvar/Module.h"
#include "se_sdk/host/Unwritten.h"
#include "support/Boundary.h"
#include "support/RecordingHost.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kMaxFrames = 4096;
constexpr int32_t kMaxOffset = 255;
constexpr int32_t kGuard = 32;

struct Reader {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
    bool More() const { return pos < size; }
    uint32_t Byte() { return pos < size ? data[pos++] : 0u; }
    uint32_t Word16() { return Byte() | Byte() << 8; }
    uint32_t Word32() { return Word16() | Word16() << 16; }
};

// FUZZ_SESSION_TRACE=1 in the environment prints every step of a session, to read a crash.
bool Tracing() {
    static const bool on = std::getenv("FUZZ_SESSION_TRACE") != nullptr;
    return on;
}

[[noreturn]] void Fault(const char *what, uint32_t detail) {
    std::fprintf(stderr, "fuzz session fault: %s (%u)\n", what, detail);
    std::abort();
}

/// One session: the module and the model side by side, driven by the fuzzer's bytes.
class Run {
  public:
    Run(const uint8_t *data, size_t size)
        : m_in{data, size}, m_module(new Module(RecordingHost::Callback)),
          m_d(m_module->GetDescriptor()),
          m_buffer(static_cast<size_t>(kMaxOffset + kMaxFrames + kGuard)) {
        m_host.Attach(m_d);
        m_host.pin_count = 3;
    }

    void Play() {
        const int32_t block_size = static_cast<int32_t>(m_in.Word16() % 3000) - 2; // 0 and -1 too
        boundary::Request(m_d, DispatchOp::SetBlockSize, 0, block_size);
        m_model.SetBlockSize(block_size);
        m_host.sample_clock = m_in.Byte() & 1 ? 0u - m_in.Word16() : m_in.Word32();
        SendEarlyEvents();
        if (Tracing())
            std::fprintf(stderr, "block size %d, Open at clock %u\n", block_size,
                         m_host.sample_clock);
        boundary::Request(m_d, DispatchOp::Open);
        m_model.Open(m_host.sample_clock);
        boundary::BindBuffer(m_d, 2, m_buffer.data());
        while (m_in.More() && m_blocks < 400) {
            const uint32_t op = m_in.Byte() % 4;
            if (op == 0)
                SendEvent();
            else if (op == 3 && m_asleep)
                Sleep();
            else
                Block();
        }
        boundary::Close(m_d);
    }

  private:
    /// Events may come before Open, stamped against the host's clock.
    void SendEarlyEvents() {
        for (uint32_t early = m_in.Byte() % 4; early > 0 && early < 3; --early) {
            const uint32_t stamp = m_host.sample_clock + m_in.Word16();
            const int32_t a = static_cast<int32_t>(m_in.Word32());
            if (Tracing())
                std::fprintf(stderr, "before Open: event 2 stamp %u a %08X\n", stamp,
                             static_cast<unsigned>(a));
            boundary::SendEvent(m_d, stamp, SeEventType::Midi, a);
            m_model.Send(stamp, 2, a, 0, 0);
        }
    }

    /// An event, stamped from the host's clock on.
    void SendEvent() {
        const uint32_t stamp =
            m_host.sample_clock + (m_in.Byte() % 2 ? m_in.Word16() : m_in.Byte());
        const uint32_t kind = m_in.Byte();
        int32_t type = 2, a = 0, b = 0, target = 0;
        if (kind < 40) {
            type = 0;
            target = static_cast<int32_t>(kind % 3);
            a = static_cast<int32_t>(m_in.Byte() % 3);
            b = static_cast<int32_t>(m_in.Word32());
            if (m_in.Byte() < 200)
                b = static_cast<int32_t>(static_cast<uint32_t>(b) % 3); // channels 0 to 2
        } else if (kind < 48) {
            // Any type but a deferred call, whose record only the module may make.
            type = static_cast<int32_t>(kind % 7);
            if (type == 3)
                type = 4;
            a = static_cast<int32_t>(m_in.Word32());
        } else {
            a = static_cast<int32_t>(m_in.Word32());
        }
        if (Tracing())
            std::fprintf(stderr, "event %d stamp %u a %08X b %d target %d\n", type, stamp,
                         static_cast<unsigned>(a), b, target);
        boundary::SendEvent(m_d, stamp, static_cast<SeEventType>(type), a, b, target);
        m_model.Send(stamp, type, a, b, target);
    }

    /// The host lets the module sleep for a while.
    void Sleep() {
        const uint32_t how_long = m_in.Byte();
        m_host.sample_clock += m_in.Word16();
        if (how_long < 16)
            m_host.sample_clock += 0x80000000u; // 2^31 samples or more: 13.5 hours at 44.1 kHz
        m_must_resume = true;
        if (Tracing())
            std::fprintf(stderr, "asleep: host clock now %u\n", m_host.sample_clock);
    }

    void Block() {
        const auto frames = static_cast<int32_t>(m_in.Word16() % kMaxFrames) + 1;
        const auto offset = static_cast<int32_t>(m_in.Byte() % (kMaxOffset + 1));
        if (Tracing())
            std::fprintf(stderr, "%sblock of %d at offset %d, clock %u\n",
                         m_must_resume ? "resume, " : "", frames, offset, m_host.sample_clock);
        if (m_must_resume) {
            boundary::Request(m_d, DispatchOp::Resume);
            m_model.Resume(m_host.sample_clock);
            m_must_resume = false;
        }
        std::fill_n(m_buffer.begin(), offset + frames + kGuard, UnwrittenSample());
        const int sleeps = m_model.sleep_requests;
        boundary::Block(m_d, offset, frames);
        std::vector<float> expected(static_cast<size_t>(frames));
        std::vector<char> written(static_cast<size_t>(frames));
        static_assert(sizeof(bool) == sizeof(char), "written flags");
        m_model.Block(frames, expected.data(), reinterpret_cast<bool *>(written.data()));
        m_host.sample_clock += static_cast<uint32_t>(frames);
        ++m_blocks;
        CheckSamples(offset, frames, expected, written);
        CheckCalls();
        m_asleep = m_model.sleep_requests > sleeps;
        if (m_asleep && m_last_written != 0.0f)
            Fault("asked to sleep while the output rests above 0", static_cast<uint32_t>(m_blocks));
    }

    void CheckSamples(int32_t offset, int32_t frames, const std::vector<float> &expected,
                      const std::vector<char> &written) {
        for (int32_t i = 0; i < offset + frames + kGuard; ++i) {
            const float sample = m_buffer[static_cast<size_t>(i)];
            const int32_t k = i - offset;
            const bool inside = k >= 0 && k < frames;
            if (!inside || !written[static_cast<size_t>(k)]) {
                if (!IsUnwritten(sample))
                    Fault(inside ? "a sample the model leaves unwritten was written"
                                 : "a write outside the block",
                          static_cast<uint32_t>(i));
                continue;
            }
            if (std::memcmp(&sample, &expected[static_cast<size_t>(k)], sizeof sample) != 0)
                Fault("a sample differs from the model", static_cast<uint32_t>(k));
            if (!(sample >= 0.0f && static_cast<double>(sample) <= 255.0 / 127.0))
                Fault("a sample outside [0, 255/127]", static_cast<uint32_t>(k));
            m_last_written = sample;
        }
    }

    /// The calls made since the last block, wherever they came from (events, Resume).
    void CheckCalls() {
        for (; m_calls < m_host.calls.size(); ++m_calls) {
            const HostCall &call = m_host.calls[m_calls];
            if (call.op == static_cast<int32_t>(HostOp::RequestSleep))
                ++m_host_sleeps;
            if (call.op != static_cast<int32_t>(HostOp::SendPinState))
                continue;
            if (m_reports == m_model.reports.size() ||
                call.value != m_model.reports[m_reports].state ||
                static_cast<uint32_t>(call.pointer) != m_model.reports[m_reports].clock)
                Fault("a state report differs", static_cast<uint32_t>(m_reports));
            ++m_reports;
        }
        if (m_reports != m_model.reports.size())
            Fault("the number of state reports differs", static_cast<uint32_t>(m_reports));
        if (m_host_sleeps != static_cast<size_t>(m_model.sleep_requests))
            Fault("the sleep requests differ", static_cast<uint32_t>(m_host_sleeps));
    }

    Reader m_in;
    RecordingHost m_host;
    QuenvarModel m_model;
    Module *m_module; // deletes itself on Close
    SeDescriptor *m_d;
    std::vector<float> m_buffer;
    size_t m_reports = 0;     // state reports compared with the model's so far
    size_t m_host_sleeps = 0; // sleep requests so far
    size_t m_calls = 0;       // host calls read so far
    bool m_asleep = false;
    bool m_must_resume = false;
    float m_last_written = 0.0f; // the host's view of the output
    int m_blocks = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Run(data, size).Play();
    return 0;
}
