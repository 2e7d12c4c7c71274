// Identity texts, pin declarations and the values after construction.
#include "QuenvarFixture.h"

#include <cstring>
#include <string>

// Asks for the texts without opening the session, so they have to be available from construction
// on.
TEST_F(Quenvar, IdentityTexts) {
    SeModuleProperties properties{nullptr, nullptr, nullptr};
    s.Request(DispatchOp::GetModuleProperties, 0, 0, &properties);
    EXPECT_STREQ(properties.name, "Quenvar");
    EXPECT_STREQ(properties.id, "morlisk Quenvar");
    const std::string about = properties.about;
    // With position 0, rfind can match at index 0 alone, so a result of 0 means the text starts
    // with the version line. The size check that follows demands more text behind that line.
    EXPECT_EQ(about.rfind("Quenvar V1.0.1\n", 0), 0u);
    EXPECT_GT(about.size(), std::strlen("Quenvar V1.0.1\n"));
    EXPECT_NE(about.back(), '\n');
    EXPECT_EQ(about.find("\n\n"), std::string::npos);
    EXPECT_EQ(about.find('\r'), std::string::npos);
}

// A field the pin does not declare must still hold the caller's pointer.
void ExpectText(const char *actual, const char *expected, const char *untouched) {
    // Addresses are compared here, not letters: the caller hands the same `untouched` pointer to
    // the struct and to the rows, so equality proves the field was left alone. A field overwritten
    // with equal text at another address would fail.
    if (expected == untouched)
        EXPECT_EQ(actual, untouched);
    else
        EXPECT_STREQ(actual, expected);
}

TEST_F(Quenvar, PinDeclarationsWriteOnlyTheirFields) {
    const char *const untouched = "untouched";
    struct Row {
        const char *name;
        int32_t direction;
        PinDataType datatype;
        void *variable;
        const char *default_value;
        const char *hint;
    };
    // A row's position is its pin index.
    const Row rows[] = {
        {"MIDI In", 0, PinDataType::Midi, nullptr, untouched, untouched},
        {"Channel", 0, PinDataType::Choice, nullptr, "1", "range:1,16"},
        {"Velocity", 1, PinDataType::Stream, nullptr, "0", untouched},
    };
    for (int32_t index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        // The starting values must differ from what a declaration writes. The pointer 8 is not
        // null, so the null expected for pin 0 must have been stored by the call, and 7 is no
        // direction in the rows.
        SePinProperties p{
            reinterpret_cast<void *>(uintptr_t{8}), 7, 7, untouched, untouched, untouched};
        s.Request(DispatchOp::GetPinProperties, index, 0, &p);
        EXPECT_STREQ(p.name, rows[index].name);
        EXPECT_EQ(p.direction, rows[index].direction);
        EXPECT_EQ(p.datatype, static_cast<int32_t>(rows[index].datatype));
        ExpectText(p.default_value, rows[index].default_value, untouched);
        ExpectText(p.hint, rows[index].hint, untouched);
        if (index == 0)
            EXPECT_EQ(p.variable, nullptr);
        else
            EXPECT_NE(p.variable, nullptr);
    }
    // The variables lie inside the object: pin 1 reads as the channel, pin 2 is the buffer slot.
    SePinProperties channel{};
    s.Request(DispatchOp::GetPinProperties, 1, 0, &channel);
    // Read before any Open, so the variables still hold what construction left in them.
    EXPECT_EQ(*static_cast<int32_t *>(channel.variable), 1);
    SePinProperties out{};
    s.Request(DispatchOp::GetPinProperties, 2, 0, &out);
    EXPECT_EQ(*static_cast<float **>(out.variable), nullptr);
}

TEST_F(Quenvar, OtherPinIndicesAnswerZeroAndWriteNothing) {
    // 3 is the first index past the last pin; the negative and the huge one catch a range check
    // that covers one end only.
    for (int32_t index : {3, 4, -1, 1 << 30}) {
        SePinProperties p{nullptr, 7, 7, "x", "y", "z"};
        EXPECT_EQ(boundary::Request(s.descriptor, DispatchOp::GetPinProperties, index, 0, &p), 0);
        EXPECT_EQ(p.direction, 7);
        EXPECT_EQ(p.datatype, 7);
        EXPECT_STREQ(p.name, "x");
    }
}

// Nothing is opened or rendered, so these are the values the first block starts from. State and
// sent state must agree, or that block would report a change that never happened.
TEST_F(Quenvar, ValuesAfterConstruction) {
    EXPECT_EQ(module->Level(), 0.0f);
    EXPECT_EQ(module->ReleaseStep(), 0.0f);
    EXPECT_EQ(module->Channel(), 1);
    EXPECT_EQ(module->State(), kStatic);
    EXPECT_EQ(module->SentState(), kStatic);
    EXPECT_EQ(module->ZeroRuns(), 0);
    EXPECT_EQ(module->SleepCountdown(), 0);
    EXPECT_FALSE(module->IsIdleBlockInstalled());
    EXPECT_EQ(Bits(Module::kInverse127), 0x3C010204u);
}

TEST_F(Quenvar, OpenBuildsThreePinsAndClearsTheTable) {
    // A clock other than 0 cannot be mistaken for a zeroed field.
    s.Open(12345, 3);
    EXPECT_EQ(module->SampleClock(), 12345u);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(module->PinAt(i)->GetIndex(), i);
    EXPECT_EQ(module->PinAt(1)->GetDatatype(), static_cast<int32_t>(PinDataType::Choice));
    EXPECT_EQ(module->PinAt(2)->GetDatatype(), static_cast<int32_t>(PinDataType::Stream));
    for (int32_t note = 0; note < 128; ++note)
        EXPECT_EQ(module->VelocityOf(note), 0);
    EXPECT_TRUE(s.host.StateReports().empty());
}
