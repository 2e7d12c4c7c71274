// A small module on the framework that declares whatever pins a test asks for and writes an
// ordered log of everything the framework makes it do.
#pragma once

#include "se_sdk/SEModule_base.h"

#include <string>
#include <vector>

// The variable pointer is kept as given and passed on by GetPinProperties, so what it points to
// must stay valid while the module uses the pin.
struct PinDecl {
    PinDataType datatype;
    void *variable;
};

// Tests compare whole log strings, so the wording and spacing of each entry are part of what they
// check.
class TestModule : public SEModule_base {
  public:
    explicit TestModule(SeHostCallback host, std::vector<PinDecl> pins = {})
        : SEModule_base(host), declared(std::move(pins)) {
        InstallBlock(&TestModule::RecordBlock);
    }
    ~TestModule() override { ++destroyed; }

    void OnPinChanged(SEPin *pin) override {
        log.push_back("pin " + std::to_string(pin->GetIndex()) + " state " +
                      std::to_string(pin->GetPinState()) + " @" + std::to_string(SampleClock()));
    }
    // Logs the clock it is handed, not SampleClock(). The pin is 16 bits and signed: a value_b of
    // 0x7FFF8001 arrives as 0x8001 and is logged as -32767.
    void OnMidiMessage(uint32_t clock, int32_t message, int16_t pin) override {
        log.push_back("midi " + std::to_string(message) + " pin " + std::to_string(pin) + " @" +
                      std::to_string(clock));
    }
    void HandleEvent(SeEvent *e) override {
        // Logged before the base handles the event, so a MIDI event's own entry precedes the
        // "midi" one. The suffix appears if the event is still the queue's head, and breaks any
        // exact comparison.
        log.push_back("event " + std::to_string(e->event_type) + " value " +
                      std::to_string(e->value_a) + " @" + std::to_string(SampleClock()) +
                      (QueuedEvents() == e ? " still queued" : ""));
        SEModule_base::HandleEvent(e);
    }
    bool GetPinProperties(int32_t index, SePinProperties *properties) override {
        // Recorded before the range check, so refused indices are listed too.
        queried.push_back(index);
        if (index < 0 || index >= static_cast<int32_t>(declared.size()))
            return false;
        properties->datatype = static_cast<int32_t>(declared[index].datatype);
        properties->variable = declared[index].variable;
        return true;
    }

    void RecordBlock(int32_t bufferOffset, int32_t sampleFrames) {
        // The clock read here is that of the stretch's first sample: a block from 100 cut at 110
        // and 130 logs "block 10+20 @110" second.
        log.push_back("block " + std::to_string(bufferOffset) + "+" + std::to_string(sampleFrames) +
                      " @" + std::to_string(SampleClock()));
        // Takes effect from the next stretch: ten samples cut at 4 log "block 0+4 @0", then "other
        // 4+6".
        if (switch_block_after_first)
            InstallBlock(&TestModule::OtherBlock);
    }
    void OtherBlock(int32_t bufferOffset, int32_t sampleFrames) {
        log.push_back("other " + std::to_string(bufferOffset) + "+" + std::to_string(sampleFrames));
    }

    SEPin *Pins() { return m_pins; }
    const SeEvent *Queue() const { return QueuedEvents(); }
    std::vector<uint32_t> QueuedStamps() const {
        std::vector<uint32_t> stamps;
        for (const SeEvent *e = QueuedEvents(); e != nullptr; e = e->next)
            stamps.push_back(e->time_stamp);
        return stamps;
    }
    /// Whether the base's kept last event is the queue's last node (null when empty).
    bool LastIsKept() const {
        const SeEvent *last = nullptr;
        for (const SeEvent *e = QueuedEvents(); e != nullptr; e = e->next)
            last = e;
        return last == LastQueuedEvent();
    }
    // Same walk as QueuedStamps, so equal positions in both describe one event.
    std::vector<int32_t> QueuedValues() const {
        std::vector<int32_t> values;
        for (const SeEvent *e = QueuedEvents(); e != nullptr; e = e->next)
            values.push_back(e->value_a);
        return values;
    }

    // Shared by all instances and not reset in this class, so a count carries over between tests.
    static inline int destroyed = 0;
    std::vector<PinDecl> declared;
    std::vector<int32_t> queried;
    std::vector<std::string> log;
    bool switch_block_after_first = false;
};
