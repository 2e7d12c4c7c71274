#include "modules/quenvar/Module.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

const char kName[] = "Quenvar";
const char kId[] = "morlisk Quenvar";
const char kAbout[] =
    "Quenvar V1.0.1\n"
    "Turns MIDI notes on one channel into a control signal: the level follows the held\n"
    "velocities, holds while notes are held and falls to 0 over 1102.5 samples after the last\n"
    "note-off. Then the output rests and the module asks the host to let it sleep.\n"
    "Copyright (c) 2026 the Quenvar developers. Free software under the MIT licence.";

} // namespace

Module::Module(SeHostCallback host)
    : SEModule_base(host), m_out(nullptr), m_channel(1), m_level(0.0f), m_release_step(0.0f),
      m_velocities(), m_sleep_countdown(0), m_state(kStateStatic), m_sent_state(kStateStatic),
      m_zero_runs(0) {
    InstallBlock(&Module::GenerateBlock);
}

Module::~Module() {}

void Module::Open() {
    SEModule_base::Open();
    std::memset(m_velocities, 0, sizeof m_velocities);
}

bool Module::GetModuleProperties(SeModuleProperties *properties) {
    properties->name = kName;
    properties->id = kId;
    properties->about = kAbout;
    return true;
}

bool Module::GetPinProperties(int32_t index, SePinProperties *properties) {
    // Fields a pin does not declare are left as the caller had them.
    switch (index) {
    case kPinMidiIn:
        properties->name = "MIDI In";
        properties->direction = static_cast<int32_t>(SePinDirection::Input);
        properties->datatype = static_cast<int32_t>(PinDataType::Midi);
        properties->variable = nullptr;
        return true;
    case kPinChannel:
        properties->name = "Channel";
        properties->direction = static_cast<int32_t>(SePinDirection::Input);
        properties->datatype = static_cast<int32_t>(PinDataType::Choice);
        // A 32-bit variable on purpose, so filled by hand (DeclarePin takes only int16_t for a
        // Choice): an update writes the low 16 bits and the upper 16 stay 0 from the
        // constructor, so m_channel reads the pin's value as an unsigned 16-bit number and a
        // stray negative value cannot pass for a channel.
        properties->variable = &m_channel;
        properties->default_value = "1";
        properties->hint = "range:1,16";
        return true;
    case kPinVelocity:
        properties->name = "Velocity";
        properties->direction = static_cast<int32_t>(SePinDirection::Output);
        properties->datatype = static_cast<int32_t>(PinDataType::Stream);
        properties->variable = &m_out;
        properties->default_value = "0";
        return true;
    default:
        return false;
    }
}

void Module::OnMidiMessage(uint32_t, int32_t message, int16_t) {
    const auto word = static_cast<uint32_t>(message);
    uint32_t status = word & 0xF0u;
    if (status == 0xF0u)
        return; // system messages carry no channel
    // All 32 bits of the channel take part, so a Channel value outside 1 to 16 matches nothing.
    if (static_cast<int32_t>((word & 0x0Fu) + 1) != m_channel)
        return;
    const uint32_t note = (word >> 8) & 0xFFu;
    if (note > 127)
        return;
    // Velocity bytes above 127 are kept as received.
    const auto velocity = static_cast<int32_t>((word >> 16) & 0xFFu);
    if (status == 0x90u && velocity == 0)
        status = 0x80u; // a note-on with velocity 0 is a note-off

    if (status == 0x80u) {
        m_velocities[note] = 0;
        int32_t sum = 0;
        for (int32_t v : m_velocities)
            sum += v;
        if (sum == 0) // the last held note: fall from the level reached so far
            m_release_step = m_level / kReleaseSamples;
    } else if (status == 0x90u) {
        m_release_step = 0.0f;
        // A new note starts the count of zero runs afresh: its release must again end with a
        // stretch that reaches 0 and then a stretch of zeros before the output rests. Keeping a
        // count left by an interrupted release would turn the state Static while the last
        // written sample is still above 0, and the host would hold that sample.
        m_zero_runs = 0;
        m_velocities[note] = velocity;
        int32_t sum = 0;
        int32_t held = 0;
        for (int32_t v : m_velocities) {
            sum += v;
            held += v > 0 ? 1 : 0;
        }
        // The newest note counts twice. Both integers convert exactly; the quotient is rounded
        // to a 32-bit float before the scale is applied.
        const float quotient = static_cast<float>(sum + velocity) / static_cast<float>(held + 1);
        m_level = quotient * kInverse127;
        m_state = kStateStreaming;
        InstallBlock(&Module::GenerateBlock); // reported by the next stretch
    }
}

void Module::GenerateBlock(int32_t bufferOffset, int32_t sampleFrames) {
    if (m_state != m_sent_state) {
        SendOutputState(m_state);
        m_sent_state = m_state;
    }
    if (m_state != kStateStreaming)
        return;

    // Each sample carries the level before its own subtraction.
    float *out = m_out + bufferOffset;
    float level = m_level;
    const float step = m_release_step;
    if (step == 0.0f) {
        // Held (or resting at 0): subtracting 0 from a level that is never negative leaves it
        // as it is, so the stretch is one value.
        std::fill_n(out, sampleFrames, level);
    } else {
        for (int32_t i = 0; i < sampleFrames; ++i) {
            out[i] = level;
            level = level - step;
            if (level < 0.0f)
                level = 0.0f;
        }
    }
    m_level = level;

    if (m_level == 0.0f) {
        m_release_step = 0.0f;
        // The first stretch that ends at 0 may still have written nonzero samples; the second
        // one shows the output has come to rest.
        const int32_t zero_runs_before = m_zero_runs;
        ++m_zero_runs;
        if (zero_runs_before > 0) {
            m_state = kStateStatic;
            InstallBlock(&Module::IdleBlock); // reported by the next stretch
        }
    }
}

void Module::IdleBlock(int32_t bufferOffset, int32_t sampleFrames) {
    GenerateBlock(bufferOffset, sampleFrames);
    // Saturates at the minimum: a host that renders an idle module for more than 2^31 samples
    // must keep getting sleep requests, not see the count wrap to a large positive value.
    m_sleep_countdown =
        m_sleep_countdown < INT32_MIN + sampleFrames ? INT32_MIN : m_sleep_countdown - sampleFrames;
    // A queued event, due in this block or later, withholds the request.
    if (m_sleep_countdown <= 0 && !HasQueuedEvents()) {
        m_zero_runs = 0;
        InvokeHost(static_cast<int32_t>(HostOp::RequestSleep), 0, 0, nullptr, 0.0f);
    }
}

void Module::OnPinChanged(SEPin *) {
    SendOutputState(m_state); // every update reports, changed or not
    if (m_state == kStateStatic) {
        m_sleep_countdown = GetBlockSize();
        InstallBlock(&Module::IdleBlock);
    } else {
        InstallBlock(&Module::GenerateBlock);
    }
}

bool Module::IsIdleBlockInstalled() const {
    return IsBlockInstalled(&Module::IdleBlock);
}

void Module::SendOutputState(int32_t state) {
    PinAt(kPinVelocity)->SendState(SampleClock(), state);
}
