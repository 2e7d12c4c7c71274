// Benchmarks of the module's hot paths, each beside the baseline that bounds it: store
// bandwidth for a constant stretch, the latency of a dependent subtract-and-clamp for a
// release, constant cost for resting stretches, and the framework's block cutting.
// The table at the end divides each figure by its baseline, measured in the same run. Gain's
// moving block stands beside a plain loop of its two products.
#include "modules/quenvar/Module.h"
#include "tests/support/Boundary.h"
#include "se_sdk/host/Renderer.h"
#include "se_sdk/host/ModuleLibrary.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using boundary::MidiWord;

/// An opened instance with no host callback (its requests cost nothing) and a buffer.
struct Bench {
    explicit Bench(int32_t frames) : buffer(static_cast<size_t>(frames) + 64) {
        module = new Module(nullptr);
        d = module->GetDescriptor();
        boundary::Request(d, DispatchOp::Open);
        boundary::BindBuffer(d, 2, buffer.data());
    }
    ~Bench() { boundary::Close(d); }
    void Send(uint32_t stamp, int32_t word) {
        boundary::SendEvent(d, stamp, SeEventType::Midi, word);
    }
    Module *module;
    SeDescriptor *d;
    std::vector<float> buffer;
};

/// One instance with a note held (step 0) and one buffer, shared by the constant-level
/// benchmarks and their baselines: where a buffer lies changes a fill's speed by a third on
/// some machines, so the figures that are divided by each other write the same memory.
Bench &Held() {
    static Bench *held = [] {
        auto *b = new Bench(4096);
        b->module->OnMidiMessage(0, MidiWord(0x90, 60, 100), 0);
        return b;
    }();
    return *held;
}

void StreamingStretch(benchmark::State &state) {
    const auto frames = static_cast<int32_t>(state.range(0));
    Bench &b = Held();
    for (auto _ : state) {
        b.module->GenerateBlock(0, frames);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

void FillBaseline(benchmark::State &state) {
    const auto frames = static_cast<size_t>(state.range(0));
    std::vector<float> &buffer = Held().buffer;
    float level = 0.787f;
    benchmark::DoNotOptimize(level);
    for (auto _ : state) {
        std::fill_n(buffer.data(), frames, level);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames));
}

// A note-on and its note-off set up a fresh release each time; that costs two table walks
// (about 5% of a 1024-sample release), which the baseline does not have.
void ReleaseStretch(benchmark::State &state) {
    const auto frames = static_cast<int32_t>(state.range(0));
    Bench b(frames);
    for (auto _ : state) {
        b.module->OnMidiMessage(0, MidiWord(0x90, 60, 127), 0);
        b.module->OnMidiMessage(0, MidiWord(0x80, 60, 0), 0);
        b.module->GenerateBlock(0, frames);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

void ReleaseBaseline(benchmark::State &state) {
    const auto frames = static_cast<int32_t>(state.range(0));
    std::vector<float> buffer(static_cast<size_t>(frames) + 64);
    float start = 1.0f;
    benchmark::DoNotOptimize(start);
    for (auto _ : state) {
        float level = start;
        const float step = level / 1102.5f;
        float *out = buffer.data();
        for (int32_t i = 0; i < frames; ++i) {
            out[i] = level;
            level = level - step;
            if (level < 0.0f)
                level = 0.0f;
        }
        benchmark::DoNotOptimize(level);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

void IdleStretch(benchmark::State &state) {
    const auto frames = static_cast<int32_t>(state.range(0));
    Bench b(frames);
    boundary::SendPinUpdate(b.d, 0, 1, 1); // a Channel update while Static installs IdleBlock
    boundary::Block(b.d, 0, 1);
    for (auto _ : state)
        b.module->IdleBlock(0, frames);
    state.SetItemsProcessed(state.iterations() * frames);
}

void StaticGenerateStretch(benchmark::State &state) {
    const auto frames = static_cast<int32_t>(state.range(0));
    Bench b(frames); // Static since construction, GenerateBlock installed
    for (auto _ : state)
        b.module->GenerateBlock(0, frames);
    state.SetItemsProcessed(state.iterations() * frames);
}

void ProcessBlock(benchmark::State &state) {
    const auto events = static_cast<int32_t>(state.range(0));
    Bench &b = Held();
    uint32_t clock = b.module->SampleClock();
    for (auto _ : state) {
        for (int32_t e = 0; e < events; ++e) // controller messages: cut the block, change nothing
            b.Send(clock + static_cast<uint32_t>(e * 1024 / events), MidiWord(0xB0, 1, 1));
        boundary::Block(b.d, 0, 1024);
        clock += 1024;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}

void DirectBlock(benchmark::State &state) {
    Bench &b = Held();
    for (auto _ : state) {
        b.module->GenerateBlock(0, 1024);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}

// Queueing n events in time order (each insert is one step behind the last) and draining them.
void QueueEvents(benchmark::State &state) {
    const auto count = static_cast<int32_t>(state.range(0));
    Bench b(1024);
    uint32_t clock = 0;
    for (auto _ : state) {
        for (int32_t e = 0; e < count; ++e)
            b.Send(clock + 1000, MidiWord(0xB0, 1, 1));
        state.PauseTiming();
        boundary::Block(b.d, 0, 1024);
        clock += 1024;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// N events in one block, sent in time order as a host sends them (stamps rising through the
// block, many shared), then the block that handles them: notes on and off, so every event
// reaches the module's note table. Time per event should not depend on N.
void QueueAndRenderBlock(benchmark::State &state) {
    const auto count = static_cast<int64_t>(state.range(0));
    Bench b(1024);
    uint32_t clock = 0;
    for (auto _ : state) {
        for (int64_t e = 0; e < count; ++e) {
            const auto note = static_cast<uint32_t>(60 + (e / 2) % 8);
            b.Send(clock + static_cast<uint32_t>(e * 1024 / count),
                   MidiWord(e % 2 == 0 ? 0x90u : 0x80u, note, 100));
        }
        boundary::Block(b.d, 0, 1024);
        clock += 1024;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["per_event"] =
        benchmark::Counter(static_cast<double>(state.iterations() * count),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/// A dense session: chords every 40 ms, notes every 5 ms on top, for 60 seconds.
std::vector<TimelineEvent> DenseSession() {
    std::vector<TimelineEvent> events;
    uint32_t seed = 1;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (uint64_t t = 0; t < 60 * 44100; t += 220) {
        const uint32_t note = 40 + next() % 40;
        const uint32_t status = next() % 3 == 0 ? 0x80u : 0x90u;
        events.push_back({t, {0, 2, MidiWord(status, note, 1 + next() % 127), 0, 0}});
    }
    return events;
}

/// Samples per second, and times real time at 44.1 kHz, of `length` samples an iteration.
void RateCounters(benchmark::State &state, uint64_t length) {
    const double samples = static_cast<double>(state.iterations()) * static_cast<double>(length);
    state.counters["samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] =
        benchmark::Counter(samples / 44100.0, benchmark::Counter::kIsRate);
}

void DenseRender(benchmark::State &state) {
    ModuleLibrary library;
    if (!library.Load(QUENVAR_MODULE_PATH)) {
        state.SkipWithError(library.Error().c_str());
        return;
    }
    const std::vector<TimelineEvent> events = DenseSession();
    RenderOptions options;
    options.length = 60 * 44100;
    // As module-host renders: each block's host view goes to a sink (here one that reads the
    // first sample), and no samples are kept.
    options.keep_outputs = false;
    float seen = 0.0f;
    options.sink = [&seen](uint64_t, size_t frames, const std::vector<const float *> &out) {
        if (frames > 0)
            seen += out[0][0];
    };
    for (auto _ : state) {
        HostedModule module;
        std::string error;
        module.Create(library.Entry(), error);
        module.Open(0, 44100.0f, 1024, 1024);
        benchmark::DoNotOptimize(RenderTimeline(module, events, options));
    }
    benchmark::DoNotOptimize(seen);
    RateCounters(state, options.length);
}

// The module's part of DenseRender alone: the same events and blocks straight into the loaded
// library's entries, with no host view, guard or honesty work.
void DenseModuleOnly(benchmark::State &state) {
    ModuleLibrary library;
    if (!library.Load(QUENVAR_MODULE_PATH)) {
        state.SkipWithError(library.Error().c_str());
        return;
    }
    const std::vector<TimelineEvent> events = DenseSession();
    const uint64_t length = 60 * 44100;
    std::vector<float> buffer(1024);
    for (auto _ : state) {
        HostedModule module;
        std::string error;
        module.Create(library.Entry(), error);
        module.Open(0, 44100.0f, 1024, 1024);
        size_t next = 0;
        for (uint64_t at = 0; at < length; at += 1024) {
            const auto frames = static_cast<int32_t>(std::min<uint64_t>(1024, length - at));
            for (; next < events.size() && events[next].sample < at + static_cast<uint64_t>(frames);
                 ++next) {
                SeHostEvent e = events[next].event;
                e.time_stamp = static_cast<uint32_t>(events[next].sample);
                module.SendEvent(e);
            }
            module.Block(0, frames);
        }
        benchmark::DoNotOptimize(module.Buffer(2));
    }
    RateCounters(state, length);
}

// Gain with both Stream inputs moving: a block of the loaded Gain library's entry, beside the
// same two rounded products in a plain loop.
void GainMovingBlock(benchmark::State &state) {
    const auto frames = static_cast<int32_t>(state.range(0));
    ModuleLibrary library;
    if (!library.Load(GAIN_MODULE_PATH)) {
        state.SkipWithError(library.Error().c_str());
        return;
    }
    HostedModule module;
    std::string error;
    module.Create(library.Entry(), error);
    module.Open(0, 44100.0f, frames, frames);
    for (int32_t pin : {0, 1}) {
        module.SendEvent({0, 0, static_cast<int32_t>(PinState::Streaming), 0, pin});
        for (int32_t i = 0; i < frames; ++i)
            module.Buffer(pin)[i] = 0.001f * static_cast<float>(i % 997);
    }
    for (auto _ : state) {
        module.Block(0, frames);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

void ProductBaseline(benchmark::State &state) {
    const auto frames = static_cast<size_t>(state.range(0));
    std::vector<float> a(frames), b(frames), out(frames);
    for (size_t i = 0; i < frames; ++i)
        a[i] = b[i] = 0.001f * static_cast<float>(i % 997);
    float gain = 1.0f;
    benchmark::DoNotOptimize(gain);
    for (auto _ : state) {
        for (size_t i = 0; i < frames; ++i)
            out[i] = (a[i] * b[i]) * gain;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames));
}

BENCHMARK(StreamingStretch)->Arg(64)->Arg(1024)->Arg(4096);
BENCHMARK(FillBaseline)->Arg(64)->Arg(1024)->Arg(4096);
BENCHMARK(ReleaseStretch)->Arg(1024);
BENCHMARK(ReleaseBaseline)->Arg(1024);
BENCHMARK(IdleStretch)->Arg(64)->Arg(4096);
BENCHMARK(StaticGenerateStretch)->Arg(64)->Arg(4096);
BENCHMARK(ProcessBlock)->Arg(0)->Arg(1)->Arg(16)->Arg(256);
BENCHMARK(DirectBlock);
BENCHMARK(QueueEvents)->Arg(1)->Arg(16)->Arg(256)->Arg(1024);
BENCHMARK(QueueAndRenderBlock)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(DenseRender)->Unit(benchmark::kMillisecond);
BENCHMARK(DenseModuleOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(GainMovingBlock)->Arg(1024);
BENCHMARK(ProductBaseline)->Arg(1024);

/// Prints the console report, then each figure divided by its baseline.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions, the median stands for the benchmark.
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median")
                    m_times[run.run_name.str()] = run.GetAdjustedRealTime();
            } else if (runs.size() == 1) {
                m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // `per`: how many times more items the subject handles an iteration, so that the
        // ratio compares the time per item.
        const struct {
            const char *subject, *baseline, *goal;
            double per;
        } pairs[] = {
            {"StreamingStretch/64", "FillBaseline/64", "", 1},
            {"StreamingStretch/1024", "FillBaseline/1024", "at most 1.3", 1},
            {"StreamingStretch/4096", "FillBaseline/4096", "", 1},
            {"ReleaseStretch/1024", "ReleaseBaseline/1024", "at most 1.2", 1},
            {"IdleStretch/4096", "IdleStretch/64", "at most 1.5", 1},
            {"StaticGenerateStretch/4096", "StaticGenerateStretch/64", "at most 1.5", 1},
            {"ProcessBlock/0", "DirectBlock", "at most 1.1", 1},
            {"ProcessBlock/1", "DirectBlock", "", 1},
            {"ProcessBlock/16", "DirectBlock", "", 1},
            {"ProcessBlock/256", "DirectBlock", "", 1},
            {"QueueEvents/1024", "QueueEvents/1", "", 1},
            {"QueueAndRenderBlock/1000000", "QueueAndRenderBlock/1000", "at most 1.5 per event",
             1000},
            {"DenseRender", "DenseModuleOnly", "the host's part is the rest", 1},
            {"GainMovingBlock/1024", "ProductBaseline/1024", "at most 1.3", 1},
        };
        std::printf("\n%-28s %-24s %8s  %s\n", "benchmark", "beside", "ratio", "goal");
        for (const auto &pair : pairs) {
            const auto a = m_times.find(pair.subject);
            const auto b = m_times.find(pair.baseline);
            if (a == m_times.end() || b == m_times.end() || b->second <= 0)
                continue;
            std::printf("%-28s %-24s %8.3f  %s\n", pair.subject, pair.baseline,
                        a->second / (b->second * pair.per), pair.goal);
        }
    }

  private:
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
