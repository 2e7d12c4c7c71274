#pragma once

#include "Scenarios.h"
#include "modules/quenvar/Module.h"
#include "support/Boundary.h"
#include "support/Session.h"

#include <gtest/gtest.h>

/// One Quenvar instance driven through its descriptor by a recording host.
class Quenvar : public ::testing::Test {
  protected:
    Module *module = new Module(RecordingHost::Callback); // destroyed by the session's Close
    Session s{module->GetDescriptor()};
};

using scenarios::Bits;
using scenarios::FromBits;
using Reports = std::vector<std::pair<int32_t, uint32_t>>;
constexpr int32_t kStatic = 1;
constexpr int32_t kStreaming = 2;
