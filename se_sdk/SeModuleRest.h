// The rest of a whole module with several outputs: the host is asked to let the module sleep
// only once every output has reported Static. SeOutputState::RestAndSleep is the one-output
// case of the same rule.
//
// Header only; nothing here changes what SEModule_base does.
#pragma once

#include "SEModule_base.h"
#include "SeHelpers.h"

#include <cstddef>

/// Knows the SeOutputState of each of a module's N outputs (members of the module, not owned;
/// they live as long as it, so neither is copied). Each output reports its own states; this
/// only decides the sleep request.
template <std::size_t N> class SeModuleRest {
    static_assert(N > 0, "a module rest needs at least one output");

  public:
    /// One SeOutputState per output, N of them, in any order.
    template <typename... States> explicit SeModuleRest(States &...states) : m_states{&states...} {
        static_assert(sizeof...(States) == N, "give one SeOutputState for each of the N outputs");
    }
    SeModuleRest(const SeModuleRest &) = delete;
    SeModuleRest &operator=(const SeModuleRest &) = delete;

    /// True when every output's last report was Static.
    bool AllStatic() const {
        for (const SeOutputState *state : m_states)
            if (state->Reported() != kStateStatic)
                return false;
        return true;
    }

    /// Asks the host to sleep, with the request RestAndSleep makes, when every output's last
    /// report was Static and no event is queued; answers whether it asked. Call it from a block
    /// function after the resting outputs reported Static.
    bool SleepIfAllStatic(SEModule_base &module) const {
        if (!AllStatic() || module.HasQueuedEvents())
            return false;
        module.InvokeHost(static_cast<int32_t>(HostOp::RequestSleep), 0, 0, nullptr, 0.0f);
        return true;
    }

  private:
    SeOutputState *m_states[N]; // not owned
};
