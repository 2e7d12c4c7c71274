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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader in{data, size};
    RecordingHost host;
    QuenvarModel model;

    auto *module = new Module(RecordingHost::Callback);
    SeDescriptor *d = module->GetDescriptor();
    host.Attach(d);
    host.pin_count = 3;
    const int32_t block_size = static_cast<int32_t>(in.Word16() % 3000) - 2; // 0 and -1 too
    boundary::Request(d, DispatchOp::SetBlockSize, 0, block_size);
    model.SetBlockSize(block_size);
    host.sample_clock = in.Byte() & 1 ? 0u - in.Word16() : in.Word32();
    // Events may come before Open, stamped against the host's clock.
    for (uint32_t early = in.Byte() % 4; early > 0 && early < 3; --early) {
        const uint32_t stamp = host.sample_clock + in.Word16();
        const int32_t a = static_cast<int32_t>(in.Word32());
        if (Tracing())
            std::fprintf(stderr, "before Open: event 2 stamp %u a %08X\n", stamp,
                         static_cast<unsigned>(a));
        boundary::SendEvent(d, stamp, SeEventType::Midi, a);
        model.Send(stamp, 2, a, 0, 0);
    }
    if (Tracing())
        std::fprintf(stderr, "block size %d, Open at clock %u\n", block_size, host.sample_clock);
    boundary::Request(d, DispatchOp::Open);
    model.Open(host.sample_clock);
    std::vector<float> buffer(static_cast<size_t>(kMaxOffset + kMaxFrames + kGuard));
    boundary::BindBuffer(d, 2, buffer.data());
    size_t reports = 0;     // state reports compared with the model's so far
    size_t host_sleeps = 0; // sleep requests so far
    size_t calls = 0;       // host calls read so far

    bool asleep = false;
    bool must_resume = false;
    float last_written = 0.0f; // the host's view of the output
    int blocks = 0;
    while (in.More() && blocks < 400) {
        const uint32_t op = in.Byte() % 4;
        if (op == 0) { // an event, stamped from the host's clock on
            const uint32_t stamp = host.sample_clock + (in.Byte() % 2 ? in.Word16() : in.Byte());
            const uint32_t kind = in.Byte();
            int32_t type = 2, a = 0, b = 0, target = 0;
            if (kind < 40) {
                type = 0;
                target = static_cast<int32_t>(kind % 3);
                a = static_cast<int32_t>(in.Byte() % 3);
                b = static_cast<int32_t>(in.Word32());
                if (in.Byte() < 200)
                    b = static_cast<int32_t>(static_cast<uint32_t>(b) % 3); // channels 0 to 2
            } else if (kind < 48) {
                // Any type but a deferred call, whose record only the module may make.
                type = static_cast<int32_t>(kind % 7);
                if (type == 3)
                    type = 4;
                a = static_cast<int32_t>(in.Word32());
            } else {
                a = static_cast<int32_t>(in.Word32());
            }
            if (Tracing())
                std::fprintf(stderr, "event %d stamp %u a %08X b %d target %d\n", type, stamp,
                             static_cast<unsigned>(a), b, target);
            boundary::SendEvent(d, stamp, static_cast<SeEventType>(type), a, b, target);
            model.Send(stamp, type, a, b, target);
        } else if (op == 3 && asleep) { // the host lets the module sleep for a while
            const uint32_t how_long = in.Byte();
            host.sample_clock += in.Word16();
            if (how_long < 16)
                host.sample_clock += 0x80000000u; // 2^31 samples or more: 13.5 hours at 44.1 kHz
            must_resume = true;
            if (Tracing())
                std::fprintf(stderr, "asleep: host clock now %u\n", host.sample_clock);
        } else { // a block
            const auto frames = static_cast<int32_t>(in.Word16() % kMaxFrames) + 1;
            const auto offset = static_cast<int32_t>(in.Byte() % (kMaxOffset + 1));
            if (Tracing())
                std::fprintf(stderr, "%sblock of %d at offset %d, clock %u\n",
                             must_resume ? "resume, " : "", frames, offset, host.sample_clock);
            if (must_resume) {
                boundary::Request(d, DispatchOp::Resume);
                model.Resume(host.sample_clock);
                must_resume = false;
            }
            for (int32_t i = 0; i < offset + frames + kGuard; ++i)
                std::memcpy(&buffer[static_cast<size_t>(i)], &kUnwrittenBits, sizeof(float));
            const int sleeps = model.sleep_requests;
            boundary::Block(d, offset, frames);
            std::vector<float> expected(static_cast<size_t>(frames));
            std::vector<char> written(static_cast<size_t>(frames));
            static_assert(sizeof(bool) == sizeof(char), "written flags");
            model.Block(frames, expected.data(), reinterpret_cast<bool *>(written.data()));
            host.sample_clock += static_cast<uint32_t>(frames);
            ++blocks;
            for (int32_t i = 0; i < offset + frames + kGuard; ++i) {
                uint32_t bits;
                std::memcpy(&bits, &buffer[static_cast<size_t>(i)], sizeof bits);
                const int32_t k = i - offset;
                const bool inside = k >= 0 && k < frames;
                if (!inside || !written[static_cast<size_t>(k)]) {
                    if (bits != kUnwrittenBits)
                        Fault(inside ? "a sample the model leaves unwritten was written"
                                     : "a write outside the block",
                              static_cast<uint32_t>(i));
                    continue;
                }
                const float sample = buffer[static_cast<size_t>(i)];
                if (std::memcmp(&sample, &expected[static_cast<size_t>(k)], sizeof sample) != 0)
                    Fault("a sample differs from the model", static_cast<uint32_t>(k));
                if (!(sample >= 0.0f && static_cast<double>(sample) <= 255.0 / 127.0))
                    Fault("a sample outside [0, 255/127]", static_cast<uint32_t>(k));
                last_written = sample;
            }
            // The calls made since the last block, wherever they came from (events, Resume).
            for (; calls < host.calls.size(); ++calls) {
                const HostCall &call = host.calls[calls];
                if (call.op == static_cast<int32_t>(HostOp::RequestSleep))
                    ++host_sleeps;
                if (call.op != static_cast<int32_t>(HostOp::SendPinState))
                    continue;
                if (reports == model.reports.size() || call.value != model.reports[reports].state ||
                    static_cast<uint32_t>(call.pointer) != model.reports[reports].clock)
                    Fault("a state report differs", static_cast<uint32_t>(reports));
                ++reports;
            }
            if (reports != model.reports.size())
                Fault("the number of state reports differs", static_cast<uint32_t>(reports));
            if (host_sleeps != static_cast<size_t>(model.sleep_requests))
                Fault("the sleep requests differ", static_cast<uint32_t>(host_sleeps));
            asleep = model.sleep_requests > sleeps;
            if (asleep && last_written != 0.0f)
                Fault("asked to sleep while the output rests above 0",
                      static_cast<uint32_t>(blocks));
        }
    }
    boundary::Close(d);
    return 0;
}
