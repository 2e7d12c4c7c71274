/*
 * Wires a new module to a recording host for one test: Make comes first, then OpenAt where needed,
 * and TearDown closes through d.
 */
#pragma once

#include "TestModule.h"
#include "support/Boundary.h"
#include "support/RecordingHost.h"

#include <gtest/gtest.h>

/// One TestModule instance attached to a recording host, closed at the end of the test.
class Framework : public ::testing::Test {
  protected:
    void Make(std::vector<PinDecl> pins = {}, SeHostCallback callback = RecordingHost::Callback) {
        module = new TestModule(callback, std::move(pins));
        d = module->GetDescriptor();
        host.Attach(d);
    }
    void OpenAt(uint32_t clock, int32_t pin_count = 0) {
        // Both must be set before the request, because Open asks the host for them.
        host.sample_clock = clock;
        host.pin_count = pin_count;
        boundary::Request(d, DispatchOp::Open);
    }
    void TearDown() override {
        // Null when the test never called Make or closed the instance itself.
        if (d != nullptr)
            boundary::Close(d);
    }

    RecordingHost host;
    TestModule *module = nullptr;
    SeDescriptor *d = nullptr;
};
