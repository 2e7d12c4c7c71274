// Judges one render against the two promises a module makes of the buffers and states it hands
// the host: it writes only inside the block it was given (guards), and an output it reported
// Static, or left when it asked to sleep, does not change until the next event or Streaming
// report, and an output changes only after a Streaming report (since Open, or since its last
// Static report) (honesty). The renderer tells it what happened; the findings go into the render's
// RenderResult, which the outputs and the validator read.
//
// It judges every render the same way, but only some renders can be trusted on honesty, and the
// validator keeps honesty findings only from those. A render that honours sleep stops calling
// the module while it rests, so nothing it writes then can be seen; and the host itself wakes
// the module there (request 8 before a block whose Stream input moves, or the validator's own
// resume), after which the module may rightly change an output with no event this monitor
// hears of. A render that calls the module every block (honour_sleep false) has neither hole:
// every sample written while quiet is seen, and only events and reports end the quiet. Guard
// findings hold in every render.
#pragma once

#include "se_sdk/host/RenderResult.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class ContractMonitor {
  public:
    /// Findings go into `result`, which must outlive the monitor; `outputs` is the number of
    /// output Stream pins, none of which was reported Streaming yet. `labels` name them in
    /// findings ("Out (pin 3)"); an output without one is "output N".
    ContractMonitor(RenderResult &result, size_t outputs, std::vector<std::string> labels = {});
    ContractMonitor(const ContractMonitor &) = delete;
    ContractMonitor &operator=(const ContractMonitor &) = delete;

    /// After a block that started at host sample `position`: `stray` is where the module wrote
    /// outside it (HostedModule::FindGuardWrite), empty when nowhere.
    void BlockWritten(const std::string &stray, uint64_t position);

    /// An event reached the module: `output` may change from its sample on.
    void Event(size_t output) { m_quiet[output] = false; }
    /// The module reported `state` for `output`: Static makes it quiet and takes back its
    /// Streaming report; any other state frees it and counts as Streaming.
    void Reported(size_t output, int32_t state);
    /// The module asked to sleep: every output is quiet until its next event or report.
    void AskedToSleep();
    /// True while `output` must not change.
    bool Quiet(size_t output) const { return m_quiet[output]; }
    /// True while `output` may change: not quiet, and reported Streaming since Open or since
    /// its last Static report. An event alone does not make an output free.
    bool Free(size_t output) const { return !m_quiet[output] && m_streaming[output]; }
    /// The module wrote `written` to `output`, not free, at host sample `at`, where the host
    /// view held `held`; a finding unless the two are the same bits.
    void Written(size_t output, float held, float written, uint64_t at) {
        if (std::memcmp(&written, &held, sizeof written) != 0)
            Changed(output, held, written, at);
    }

  private:
    void Changed(size_t output, float held, float written, uint64_t at);

    RenderResult &m_result;
    std::vector<bool> m_quiet;     // per output
    std::vector<bool> m_streaming; // per output: the last report was not Static
    std::vector<bool> m_reported;  // per output: any report since Open
    std::vector<std::string> m_labels;
};
