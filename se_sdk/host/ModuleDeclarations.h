// What a module instance declares before it is opened: its identity (request 9) and its pins
// (request 6, in index order). Read alike by module-host, the test fixture and the LV2 adapter.
#pragma once

#include "se_sdk/SeHostInterface.h"
#include "se_sdk/host/HostPin.h"

#include <cstdint>
#include <string>
#include <vector>

/// The most pins a host reads; a module that declares more is refused.
constexpr int32_t kMaxPins = 1024;

struct ModuleDeclarations {
    std::string name, id, about; // empty where the module declares none
    std::vector<HostPin> pins;   // in index order
};

/// What makes `descriptor`, as a module's `main` answered it, unusable: null, the wrong magic,
/// or an entry missing. Empty when it can be driven.
std::string DescriptorProblem(const SeDescriptor *descriptor);

/// Reads the identity and pins of the instance behind `descriptor` into `declared`. Each pin is
/// read into a cleared record with room to spare, so a field the pin does not declare is empty, not
/// the previous pin's. False, with `error` set, past kMaxPins pins.
bool ReadDeclarations(SeDescriptor *descriptor, ModuleDeclarations &declared, std::string &error);

/// Makes an instance through `entry` (its callbacks answered 0: no host object is behind it),
/// reads its declarations and closes it again, as a host does to learn what a module is before
/// it makes the instances it runs. False, with `error` set, when no usable instance was made
/// or its declarations do not read.
bool ProbeDeclarations(SeMainEntry entry, ModuleDeclarations &declared, std::string &error);
