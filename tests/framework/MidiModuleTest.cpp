// The MIDI helpers in a module, as the guide shows them: messages sent through the boundary on
// several channels, decoded and held by the module of one channel.
#include "se_sdk/SEModule_base.h"
#include "se_sdk/SeNoteStack.h"
#include "support/Boundary.h"
#include "support/RecordingHost.h"

#include <gtest/gtest.h>

namespace {

class MonoNotes : public SEModule_base {
  public:
    explicit MonoNotes(SeHostCallback host) : SEModule_base(host) {
        InstallBlock(&MonoNotes::Block);
    }
    void Block(int32_t, int32_t) {}

    void OnMidiMessage(uint32_t, int32_t message, int16_t) override {
        const SeMidiMessage m(message);
        if (!m.IsOnChannel(m_channel))
            return; // every channel arrives here: keep the one listened on
        if (m.GetKind() == SeMidiMessage::Kind::PitchBend)
            m_bend = m.PitchBendUnit(); // -1 to 1
        else
            m_notes.Apply(m); // note-on, note-off, all notes off, all sound off
    }
    int32_t Playing() const { return m_notes.Note(SeNotePriority::Last); } // -1: none held

    int32_t m_channel = 2; // 1 to 16
    SeNoteStack m_notes;
    float m_bend = 0.0f;
};

TEST(MidiModule, KeepsTheNotesOfItsChannel) {
    RecordingHost host;
    auto *module = new MonoNotes(RecordingHost::Callback);
    SeDescriptor *d = module->GetDescriptor();
    host.Attach(d);
    boundary::Request(d, DispatchOp::Open);
    boundary::SendMidi(d, 0, 0x91, 60, 100); // channel 2
    boundary::SendMidi(d, 1, 0x90, 62, 100); // channel 1: not this module's
    boundary::SendMidi(d, 2, 0x91, 64, 90);
    boundary::SendMidi(d, 3, 0x91, 67, 0x80); // malformed velocity: ignored
    boundary::SendMidi(d, 4, 0xE1, 0x7F, 0x7F);
    boundary::SendMidi(d, 5, 0xE0, 0x00, 0x00); // channel 1
    boundary::Block(d, 0, 8);
    EXPECT_EQ(module->Playing(), 64);
    EXPECT_EQ(module->m_notes.Count(), 2);
    EXPECT_EQ(module->m_bend, 1.0f);
    boundary::SendMidi(d, 8, 0x91, 64, 0); // note-on at 0: off, back to 60
    boundary::Block(d, 0, 1);
    EXPECT_EQ(module->Playing(), 60);
    EXPECT_EQ(module->m_notes.Velocity(SeNotePriority::Last), 100);
    boundary::SendMidi(d, 9, 0xB0, 123, 0); // all notes off on channel 1: not this one's
    boundary::SendMidi(d, 9, 0xB1, 123, 0);
    boundary::Block(d, 0, 1);
    EXPECT_EQ(module->Playing(), -1);
    boundary::Close(d);
}

} // namespace
