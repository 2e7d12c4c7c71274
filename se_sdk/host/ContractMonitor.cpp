#include "se_sdk/host/ContractMonitor.h"

#include "se_sdk/host/BoundaryWords.h"

#include <cstdio>
#include <utility>

ContractMonitor::ContractMonitor(RenderResult &result, size_t outputs,
                                 std::vector<std::string> labels)
    : m_result(result), m_quiet(outputs, false), m_streaming(outputs, false),
      m_reported(outputs, false), m_labels(std::move(labels)) {}

void ContractMonitor::BlockWritten(const std::string &stray, uint64_t position) {
    if (!stray.empty() && m_result.guard_violations++ == 0)
        m_result.first_guard_violation =
            "write outside the block at " + stray + ", host sample " + std::to_string(position);
}

void ContractMonitor::Reported(size_t output, int32_t state) {
    // Events and reports of one sample cannot be ordered here, so a Static report from a pin
    // update followed by a note-on's Streaming report must not count as a change while Static:
    // Streaming frees the output at once.
    m_quiet[output] = state == Word(PinState::Static);
    m_streaming[output] = !m_quiet[output];
    m_reported[output] = true;
}

void ContractMonitor::AskedToSleep() {
    m_quiet.assign(m_quiet.size(), true);
}

void ContractMonitor::Changed(size_t output, float held, float written, uint64_t at) {
    if (m_result.honesty_violations++ != 0)
        return;
    // Quiet first: a Static report or a sleep is the stronger promise broken.
    const char *why = m_quiet[output]      ? "while it was reported Static or asleep"
                      : m_reported[output] ? "with no Streaming report since its last Static one"
                                           : "with no Streaming report since Open";
    char text[200];
    std::snprintf(text, sizeof text, " changed from %.9g to %.9g at host sample %llu %s",
                  static_cast<double>(held), static_cast<double>(written),
                  static_cast<unsigned long long>(at), why);
    m_result.first_honesty_violation =
        (output < m_labels.size() ? m_labels[output] : "output " + std::to_string(output)) + text;
}
