#include "tools/host/hosting/StreamInputs.h"

#include "tools/host/hosting/BoundaryWords.h"
#include "tools/host/hosting/ModuleHost.h"
#include "tools/host/hosting/Timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace {

bool ParseNumber(const std::string &text, float &value) {
    char *end = nullptr;
    value = std::strtof(text.c_str(), &end);
    return !text.empty() && end != text.c_str() && *end == '\0';
}

SeHostEvent StreamUpdate(int32_t pin, PinState state) {
    return MakePinUpdate(pin, state, 0);
}

} // namespace

bool StreamInputs::Open(const HostedModule &module, const std::vector<std::string> &specs,
                        uint32_t sampleRate, std::string &error) {
    for (const std::string &spec : specs) {
        const std::string where = "--input " + spec + ": ";
        const size_t equals = spec.find('=');
        const std::string name = spec.substr(0, equals);
        const std::string source = equals == std::string::npos ? "" : spec.substr(equals + 1);
        const HostPin *pin = FindPin(module, name);
        std::string stream_inputs;
        for (const HostPin &p : module.Pins())
            if (p.IsStreamInput())
                stream_inputs += (stream_inputs.empty() ? "" : ", ") + p.name + " (" +
                                 std::to_string(p.index) + ")";
        const std::string choices = stream_inputs.empty()
                                        ? "the module has no Stream input"
                                        : "the module's Stream inputs: " + stream_inputs;
        if (pin == nullptr) {
            error = where + "unknown pin '" + name + "' (" + choices + ")";
            return false;
        }
        if (!pin->IsStreamInput()) {
            error = where + "pin '" + pin->name + "' is a " + DatatypeName(pin->datatype) + " " +
                    pin->DirectionName() + ", not a Stream input (" + choices + ")";
            return false;
        }
        for (const auto &taken : m_sources)
            if (taken->pin == pin->index) {
                error = where + "pin '" + pin->name + "' is already fed by another --input";
                return false;
            }
        auto s = std::make_unique<Source>();
        s->pin = pin->index;
        s->path = source;
        s->constant = ParseNumber(source, s->value);
        if (s->constant && !std::isfinite(s->value)) {
            error = where + source + " is not a finite 32-bit float";
            return false;
        }
        if (!s->constant) {
            s->reader = std::make_unique<WavReader>();
            if (!s->reader->Open(source, error)) {
                error = where + error;
                return false;
            }
            const uint32_t rate = s->reader->SampleRate();
            if (rate != sampleRate) {
                // Advise only a rate that --sample-rate accepts.
                error =
                    where + source + " is at " + std::to_string(rate) + " Hz, the render at " +
                    std::to_string(sampleRate) + " Hz; " +
                    (rate <= kHighestSampleRate
                         ? "--sample-rate " + std::to_string(rate) + " renders at the file's rate"
                         : "the file's rate is outside what module-host renders at (1 to " +
                               std::to_string(kHighestSampleRate) + " Hz)");
                return false;
            }
            m_length = std::max(m_length, s->reader->Frames());
        }
        Source *raw = s.get();
        m_feeds.push_back({raw->pin, [raw](uint64_t position, float *out, size_t frames) {
                               if (raw->constant) {
                                   std::fill_n(out, frames, raw->value);
                                   return;
                               }
                               std::string failure;
                               if (!raw->reader->Read(0, position, out, frames, failure))
                                   throw std::runtime_error(failure);
                           }});
        m_sources.push_back(std::move(s));
    }
    return true;
}

std::vector<TimelineEvent> StreamInputs::Updates(uint64_t length) const {
    std::vector<TimelineEvent> updates;
    for (const auto &s : m_sources) {
        const uint64_t end = s->constant ? 0 : s->reader->Frames();
        if (end > 0)
            updates.push_back({0, StreamUpdate(s->pin, PinState::Streaming)});
        if (end < length)
            updates.push_back({end, StreamUpdate(s->pin, PinState::Static)});
    }
    return updates;
}
