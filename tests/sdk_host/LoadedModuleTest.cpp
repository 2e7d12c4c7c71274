// The built module library itself, loaded as a host loads it (LoadLibrary or dlopen) and driven
// only through `main` and the descriptor.
#include "quenvar/Scenarios.h"
#include "se_sdk/host/ModuleLibrary.h"
#include "support/Boundary.h"
#include "support/RecordingHost.h"
#include "support/Session.h"

#include <gtest/gtest.h>

namespace {

// A failed ASSERT in SetUp makes GoogleTest skip the test body, so Entry() isn't called without a
// loaded library. As a fixture member, the library outlives the sessions local to a test body.
class LoadedModule : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(library.Load(QUENVAR_MODULE_PATH)) << library.Error(); }
    ModuleLibrary library;
};

TEST_F(LoadedModule, MainAnswersAFilledDescriptorPerInstance) {
    SeDescriptor *a = library.Entry()(RecordingHost::Callback);
    // A null host callback must still give a filled descriptor, so both instances go through the
    // same checks.
    SeDescriptor *b = library.Entry()(nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (SeDescriptor *d : {a, b}) {
        EXPECT_EQ(d->magic, 0x5345507B);
        EXPECT_NE(d->dispatch_entry, nullptr);
        EXPECT_NE(d->block_entry, nullptr);
        EXPECT_NE(d->object, nullptr);
        EXPECT_EQ(d->fixed_one, 1);
        EXPECT_TRUE(boundary::ReservedWordsAreZero(d));
    }
    // Instances share their entry functions, and the object pointer tells them apart.
    EXPECT_NE(a, b);
    EXPECT_NE(a->object, b->object);
    EXPECT_EQ(a->dispatch_entry, b->dispatch_entry);
    EXPECT_EQ(a->block_entry, b->block_entry);

    SeModuleProperties properties{};
    EXPECT_EQ(boundary::Request(a, DispatchOp::GetModuleProperties, 0, 0, &properties), 1);
    EXPECT_STREQ(properties.name, "Quenvar");
    EXPECT_EQ(boundary::Request(a, DispatchOp::Close), 1);
    // The second instance must still answer after the first has closed.
    EXPECT_EQ(boundary::Request(b, DispatchOp::Close), 1);
}

// StartUp needs only a Session, so the same checks run here on a module created through the
// library's exported entry.
TEST_F(LoadedModule, StartUpTable) {
    Session s(library.Entry()(RecordingHost::Callback));
    scenarios::StartUp(s);
}

TEST_F(LoadedModule, OneNoteTimeline) {
    Session s(library.Entry()(RecordingHost::Callback));
    scenarios::OneNoteTimeline(s);
}

// Uses TEST because the fixture would insist on a successful load first.
TEST(ModuleLibraryErrors, NamesWhatWasWrong) {
    ModuleLibrary missing;
    EXPECT_FALSE(missing.Load("no-such-module-library"));
    EXPECT_NE(missing.Error().find("cannot load no-such-module-library"), std::string::npos);

    ModuleLibrary not_a_module;
    // This load must get as far as looking up main, which gives a different message from a library
    // that can't be loaded.
    EXPECT_FALSE(not_a_module.Load(QUENVAR_NOT_A_MODULE));
    EXPECT_NE(not_a_module.Error().find("exports no function named main"), std::string::npos)
        << not_a_module.Error();
}

} // namespace
