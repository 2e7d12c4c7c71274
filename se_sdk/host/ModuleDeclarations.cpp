/*
 * Questions a module instance about itself through its dispatch entry and copies the answers into
 * host strings and pins. DescriptorProblem has to pass before ReadDeclarations, which calls the
 * entry unchecked; ProbeDeclarations runs both on a short-lived instance of its own.
 */
#include "se_sdk/host/ModuleDeclarations.h"

#include "se_sdk/host/BoundaryWords.h"
#include "se_sdk/host/CallbackRoute.h"

#include <cstdio>

namespace {

std::string Text(const char *text) {
    return text != nullptr ? text : "";
}

// Sets up no CallbackRoute, so the caller must keep one in scope for callbacks the module makes
// while answering.
int32_t Ask(SeDescriptor *descriptor, DispatchOp op, int32_t index, void *pointer) {
    return descriptor->dispatch_entry(descriptor, Word(op), index, 0, pointer, 0.0f);
}

} // namespace

// The order matters: null is ruled out before the magic is read, and the entries are looked at
// only once the magic matches.
std::string DescriptorProblem(const SeDescriptor *descriptor) {
    if (descriptor == nullptr)
        return "the module's main answered null: it could not create an instance";
    if (descriptor->magic != kSeDescriptorMagic) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "the descriptor's magic is 0x%08X, expected 0x%08X: not a module of this "
                      "kind",
                      static_cast<unsigned>(descriptor->magic),
                      static_cast<unsigned>(kSeDescriptorMagic));
        return text;
    }
    if (descriptor->dispatch_entry == nullptr || descriptor->block_entry == nullptr)
        return "the descriptor has no dispatch or block entry";
    return "";
}

bool ReadDeclarations(SeDescriptor *descriptor, ModuleDeclarations &declared, std::string &error) {
    declared = ModuleDeclarations{};
    SeModuleProperties properties{};
    // An answer of 0 means no properties, which is no error: the three texts stay empty.
    if (Ask(descriptor, DispatchOp::GetModuleProperties, 0, &properties) != 0) {
        declared.name = Text(properties.name);
        declared.id = Text(properties.id);
        declared.about = Text(properties.about);
    }
    for (int32_t index = 0;; ++index) {
        // Ends the loop for a module that never answers 0 to a pin request.
        if (index == kMaxPins) {
            error = "the module declares more than " + std::to_string(kMaxPins) + " pins";
            return false;
        }
        // The spare bytes take up what a module with a pin record up to 64 bytes longer writes
        // past the known fields.
        struct {
            SePinProperties properties;
            unsigned char spare[64];
        } record{};
        if (Ask(descriptor, DispatchOp::GetPinProperties, index, &record.properties) == 0)
            return true;
        const SePinProperties &p = record.properties;
        declared.pins.push_back({index, Text(p.name), p.direction, p.datatype,
                                 Text(p.default_value), Text(p.hint), p.variable});
    }
}

bool ProbeDeclarations(SeMainEntry entry, ModuleDeclarations &declared, std::string &error) {
    // Stays in scope to the end, so it also covers callbacks made while the instance is being
    // closed.
    CallbackRoute nobody(nullptr);
    SeDescriptor *descriptor = entry(&CallbackRoute::Callback);
    error = DescriptorProblem(descriptor);
    if (!error.empty())
        return false; // not a descriptor that can be closed: left alone
    const bool read = ReadDeclarations(descriptor, declared, error);
    // Closed even when reading failed. The texts are copies and outlive the instance, but the
    // pins' variable pointers came from it and must not be used after this.
    descriptor->dispatch_entry(descriptor, Word(DispatchOp::Close), 0, 0, nullptr, 0.0f);
    return read;
}
