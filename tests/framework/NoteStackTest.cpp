// SeNoteStack against tables of note sequences, and against a small independent model over
// random sequences.
#include "se_sdk/SeNoteStack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// One step of a sequence: a note-on (velocity > 0), a note-off (velocity 0), or all notes off
// (note -1).
struct Step {
    int32_t note;
    int32_t velocity;
};
constexpr Step kAllOff{-1, 0};

void Play(SeNoteStack &stack, const std::vector<Step> &steps) {
    for (const Step &s : steps) {
        if (s.note == -1 && s.velocity == 0)
            stack.AllNotesOff();
        else if (s.velocity == 0)
            stack.NoteOff(s.note);
        else
            stack.NoteOn(s.note, s.velocity);
    }
}

struct Expected {
    const char *what;
    std::vector<Step> steps;
    int32_t count;
    int32_t last, last_velocity;
    int32_t lowest, lowest_velocity;
    int32_t highest, highest_velocity;
};

// One row a case: the notes pressed (velocity 0 releases; kAllOff clears), then the count and
// the note and velocity under last, lowest and highest priority.
// clang-format off
const Expected kSequences[] = {
    {"nothing held", {}, 0, -1, 0, -1, 0, -1, 0},
    {"one note is every priority's", {{60, 90}}, 1, 60, 90, 60, 90, 60, 90},
    {"three notes", {{60, 10}, {48, 20}, {72, 30}}, 3, 72, 30, 48, 20, 72, 30},
    {"repeated note-on moves to the top with its new velocity",
     {{60, 10}, {64, 20}, {60, 99}}, 2, 60, 99, 60, 99, 64, 20},
    {"the same note twice counts once", {{60, 10}, {60, 20}, {60, 30}}, 1, 60, 30, 60, 30, 60, 30},
    {"note-off of the top returns to the one before",
     {{60, 10}, {64, 20}, {67, 30}, {67, 0}}, 2, 64, 20, 60, 10, 64, 20},
    {"note-off below the top keeps the top",
     {{60, 10}, {64, 20}, {67, 30}, {64, 0}}, 2, 67, 30, 60, 10, 67, 30},
    {"note-off of the lowest gives the next lowest",
     {{40, 1}, {50, 2}, {45, 3}, {40, 0}}, 2, 45, 3, 45, 3, 50, 2},
    {"note-off of a note not held changes nothing",
     {{60, 10}, {64, 20}, {61, 0}}, 2, 64, 20, 60, 10, 64, 20},
    {"a released note pressed again is on top",
     {{60, 10}, {64, 20}, {60, 0}, {60, 5}}, 2, 60, 5, 60, 5, 64, 20},
    {"all notes off clears", {{60, 10}, {64, 20}, kAllOff}, 0, -1, 0, -1, 0, -1, 0},
    {"notes after all notes off", {{60, 10}, kAllOff, {50, 7}}, 1, 50, 7, 50, 7, 50, 7},
    {"the ends 0 and 127", {{127, 1}, {0, 2}}, 2, 0, 2, 0, 2, 127, 1},
    {"notes outside 0 to 127 are ignored",
     {{60, 10}, {128, 20}, {-2, 30}, {1000, 40}, {128, 0}}, 1, 60, 10, 60, 10, 60, 10},
    {"velocities outside 0 to 127 are ignored",
     {{60, 10}, {61, 128}, {62, -1}}, 1, 60, 10, 60, 10, 60, 10},
};
// clang-format on

TEST(NoteStack, SequencesGiveThePriorityNotes) {
    for (const Expected &c : kSequences) {
        SCOPED_TRACE(c.what);
        SeNoteStack stack;
        Play(stack, c.steps);
        EXPECT_EQ(stack.Count(), c.count);
        EXPECT_EQ(stack.AnyHeld(), c.count > 0);
        EXPECT_EQ(stack.Note(SeNotePriority::Last), c.last);
        EXPECT_EQ(stack.Velocity(SeNotePriority::Last), c.last_velocity);
        EXPECT_EQ(stack.Note(SeNotePriority::Lowest), c.lowest);
        EXPECT_EQ(stack.Velocity(SeNotePriority::Lowest), c.lowest_velocity);
        EXPECT_EQ(stack.Note(SeNotePriority::Highest), c.highest);
        EXPECT_EQ(stack.Velocity(SeNotePriority::Highest), c.highest_velocity);
    }
}

// All 128 notes held, pressed from the middle outwards; then released from the top of the
// order down, each release handing the last-note priority back to the one pressed before.
TEST(NoteStack, HoldsAll128NotesAndUnwindsThem) {
    std::vector<int32_t> order;
    for (int32_t i = 0; i < 64; ++i) {
        order.push_back(64 + i);
        order.push_back(63 - i);
    }
    SeNoteStack stack;
    for (int32_t note : order)
        stack.NoteOn(note, 1 + note % 127);
    stack.NoteOn(64, 127); // once more, now on top
    EXPECT_EQ(stack.Count(), 128);
    EXPECT_EQ(stack.Note(SeNotePriority::Lowest), 0);
    EXPECT_EQ(stack.Note(SeNotePriority::Highest), 127);
    EXPECT_EQ(stack.Note(SeNotePriority::Last), 64);
    EXPECT_EQ(stack.Velocity(SeNotePriority::Last), 127);
    stack.NoteOff(64);
    order.erase(order.begin());
    while (!order.empty()) {
        ASSERT_EQ(stack.Note(SeNotePriority::Last), order.back());
        ASSERT_EQ(stack.Velocity(SeNotePriority::Last), 1 + order.back() % 127);
        stack.NoteOff(order.back());
        order.pop_back();
        ASSERT_EQ(stack.Count(), static_cast<int32_t>(order.size()));
    }
    EXPECT_FALSE(stack.AnyHeld());
}

TEST(NoteStack, AppliesNoteAndChannelModeMessages) {
    SeNoteStack stack;
    EXPECT_TRUE(stack.Apply(SeMidiMessage(0x00643C90u)));                // note-on 60 at 100
    EXPECT_TRUE(stack.Apply(SeMidiMessage(0x00504090u)));                // note-on 64 at 80
    EXPECT_FALSE(stack.Apply(SeMidiMessage(0x00400790u | 0x80u << 16))); // malformed
    EXPECT_FALSE(stack.Apply(SeMidiMessage(0x004007B0u)));               // controller 7
    EXPECT_EQ(stack.Count(), 2);
    EXPECT_TRUE(stack.Apply(SeMidiMessage(0x00004090u))); // note-on at 0: off
    EXPECT_EQ(stack.Note(SeNotePriority::Last), 60);
    EXPECT_EQ(stack.Velocity(SeNotePriority::Last), 100);
    EXPECT_TRUE(stack.Apply(SeMidiMessage(0x00403C80u))); // note-off 60
    EXPECT_FALSE(stack.AnyHeld());
    for (uint32_t controller : {123u, 120u}) {
        stack.NoteOn(60, 1);
        EXPECT_TRUE(stack.Apply(SeMidiMessage(0xB0u | controller << 8)));
        EXPECT_FALSE(stack.AnyHeld()) << controller;
    }
}

// The model: held notes in a vector, pressed first at the front, with their velocities.
struct Model {
    std::vector<std::pair<int32_t, int32_t>> held;

    void On(int32_t note, int32_t velocity) {
        Off(note);
        held.push_back({note, velocity});
    }
    void Off(int32_t note) {
        held.erase(std::remove_if(held.begin(), held.end(),
                                  [&](const auto &h) { return h.first == note; }),
                   held.end());
    }
    std::pair<int32_t, int32_t> Pick(SeNotePriority priority) const {
        if (held.empty())
            return {-1, 0};
        if (priority == SeNotePriority::Last)
            return held.back();
        auto less = [](const auto &a, const auto &b) { return a.first < b.first; };
        return priority == SeNotePriority::Lowest
                   ? *std::min_element(held.begin(), held.end(), less)
                   : *std::max_element(held.begin(), held.end(), less);
    }
};

// Random note-ons and note-offs over a narrow or the whole range of notes (narrow ranges
// repeat notes often), now and then all notes off, compared with the model after every step.
TEST(NoteStack, MatchesAModelOverRandomSequences) {
    const SeNotePriority priorities[] = {SeNotePriority::Last, SeNotePriority::Lowest,
                                         SeNotePriority::Highest};
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        const int32_t span = seed % 3 == 0 ? 128 : seed % 3 == 1 ? 8 : 40;
        const int32_t low = static_cast<int32_t>(random() % static_cast<uint32_t>(129 - span));
        SeNoteStack stack;
        Model model;
        for (int32_t step = 0; step < 400; ++step) {
            const int32_t note = low + static_cast<int32_t>(random() % static_cast<uint32_t>(span));
            const uint32_t what = random() % 100;
            if (what == 0) {
                stack.AllNotesOff();
                model.held.clear();
            } else if (what < 55) {
                const auto velocity = static_cast<int32_t>(1 + random() % 127);
                stack.NoteOn(note, velocity);
                model.On(note, velocity);
            } else {
                stack.NoteOff(note);
                model.Off(note);
            }
            ASSERT_EQ(stack.Count(), static_cast<int32_t>(model.held.size()))
                << "seed " << seed << " step " << step;
            for (SeNotePriority priority : priorities) {
                const auto expected = model.Pick(priority);
                ASSERT_EQ(stack.Note(priority), expected.first)
                    << "seed " << seed << " step " << step << " priority "
                    << static_cast<int>(priority);
                ASSERT_EQ(stack.Velocity(priority), expected.second)
                    << "seed " << seed << " step " << step;
            }
        }
    }
}

} // namespace
