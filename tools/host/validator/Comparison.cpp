#include "tools/host/validator/Comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace validator {

namespace {

/// A fresh instance, opened with a buffer large enough for every block of the setup.
/// `before_open`, if given, runs between creating the instance and opening it.
std::unique_ptr<HostedModule>
Instance(SeMainEntry entry, const Setup &setup, std::string &error,
         const std::function<void(HostedModule &)> &before_open = nullptr) {
    auto module = std::make_unique<HostedModule>();
    if (!module->Create(entry, error))
        return nullptr;
    if (before_open)
        before_open(*module);
    int32_t largest = setup.options.block_size;
    for (int32_t size : setup.options.partition)
        largest = std::max(largest, size);
    int32_t offset = 0;
    for (int32_t o : setup.options.buffer_offsets)
        offset = std::max(offset, o);
    module->Open(setup.options.start_clock, setup.sample_rate, largest, largest + offset);
    return module;
}

} // namespace

bool Stream::Start(SeMainEntry entry, const Setup &setup, std::string &error,
                   const std::function<void(HostedModule &)> &before_open) {
    m_setup = setup;
    for (const InputSignal &signal : m_setup.signals) {
        AddSignalUpdates(signal, m_setup.events);
        m_setup.options.inputs.push_back(FeedOf(signal));
    }
    SortBySample(m_setup.events);
    m_setup.options.keep_outputs = false;
    m_setup.options.sink = [this](uint64_t position, size_t frames,
                                  const std::vector<const float *> &out) {
        Take(position, frames, out);
    };
    m_module = Instance(entry, m_setup, error, before_open);
    if (!m_module)
        return false;
    m_pending.assign(m_module->Outputs().size(), {});
    m_renderer = std::make_unique<Renderer>(*m_module, m_setup.events, m_setup.options);
    return true;
}

void Stream::Drop(size_t n) {
    m_history.resize(m_pending.size());
    for (size_t o = 0; o < m_pending.size(); ++o) {
        std::vector<float> &p = m_pending[o];
        std::vector<float> &h = m_history[o];
        const size_t keep = std::min(n, kHistory);
        h.insert(h.end(), p.begin() + static_cast<std::ptrdiff_t>(n - keep),
                 p.begin() + static_cast<std::ptrdiff_t>(n));
        if (h.size() > kHistory)
            h.erase(h.begin(), h.end() - static_cast<std::ptrdiff_t>(kHistory));
        p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n));
    }
    m_first += n;
}

std::vector<float> Stream::Window(size_t o, uint64_t begin, uint64_t end) const {
    std::vector<float> out;
    for (uint64_t n = begin; n < end; ++n) {
        if (n < m_first)
            out.push_back(m_history[o][static_cast<size_t>(n - Earliest())]);
        else
            out.push_back(m_pending[o][static_cast<size_t>(n - m_first)]);
    }
    return out;
}

void Stream::Take(uint64_t position, size_t frames, const std::vector<const float *> &out) {
    if (watch)
        watch(position, frames, out);
    for (size_t o = 0; o < out.size(); ++o) {
        for (size_t k = 0; k < frames && non_finite.empty(); ++k)
            if (!std::isfinite(out[o][k]))
                non_finite = "output " + std::to_string(o) + " is not finite at sample " +
                             std::to_string(position + k);
        m_pending[o].insert(m_pending[o].end(), out[o], out[o] + frames);
    }
    // The renderer has read this block's requests; the log of them would grow with the
    // length (a module that asks to sleep at every block of 1 sample).
    m_module->requests.clear();
}

std::string CompareMade(Stream &a, Stream &b, Difference *where) {
    if (a.Pending().size() != b.Pending().size())
        return "different numbers of outputs";
    const uint64_t ready = std::min(a.Made(), b.Made());
    const auto n = static_cast<size_t>(ready - a.First());
    for (size_t o = 0; o < a.Pending().size(); ++o)
        for (size_t i = 0; i < n; ++i)
            if (std::memcmp(&a.Pending()[o][i], &b.Pending()[o][i], sizeof(float)) != 0) {
                if (where != nullptr)
                    *where = {o, a.First() + i};
                char text[160];
                std::snprintf(
                    text, sizeof text, "output %zu differs first at sample %llu: %.9g vs %.9g", o,
                    static_cast<unsigned long long>(a.First() + i),
                    static_cast<double>(a.Pending()[o][i]), static_cast<double>(b.Pending()[o][i]));
                return text;
            }
    a.Drop(n);
    b.Drop(n);
    return "";
}

std::string CompareToEnd(Stream &a, Stream &b, Difference *where) {
    if (a.Length() != b.Length())
        return "different lengths";
    const uint64_t piece = 65536;
    for (uint64_t done = 0; done < a.Length();) {
        done = std::min(a.Length(), done + piece);
        a.RunTo(done);
        b.RunTo(done);
        const std::string difference = CompareMade(a, b, where);
        if (!difference.empty())
            return difference;
    }
    return "";
}

std::shared_ptr<CheckTrace> TraceOf(Stream &a, Stream &b, const Difference &where) {
    const uint64_t end = std::min(a.Length(), where.sample + Stream::kHistory);
    a.RunTo(end);
    b.RunTo(end);
    const uint64_t begin =
        std::max({a.Earliest(), b.Earliest(),
                  where.sample > Stream::kHistory ? where.sample - Stream::kHistory : uint64_t{0}});
    const uint64_t stop = std::min({end, a.Made(), b.Made()});
    auto trace = std::make_shared<CheckTrace>();
    trace->output = where.output;
    trace->begin = begin;
    trace->at = where.sample;
    trace->reference = a.Window(where.output, begin, stop);
    trace->candidate = b.Window(where.output, begin, stop);
    return trace;
}

void Drain(Stream &stream) {
    const uint64_t piece = 65536;
    for (uint64_t done = 0; done < stream.Length();) {
        done = std::min(stream.Length(), done + piece);
        stream.RunTo(done);
        stream.Drop(static_cast<size_t>(stream.Made() - stream.First()));
    }
}

} // namespace validator
