// How a module's pins become the ports of its LV2 plug-in. One rule, used by the adapter inside
// the plug-in and by the generator of the bundle's Turtle, so both number the ports alike.
//
// Built only for LV2 on Linux; nothing here is part of a module library a modular host loads.
#pragma once

#include "se_sdk/SeHostInterface.h"
#include "se_sdk/host/ModuleDeclarations.h"

#include <cstdint>
#include <string>
#include <vector>

namespace se_lv2 {

enum class PortKind {
    AudioInput,   // a Stream input: lv2:AudioPort (lv2:CVPort when chosen)
    AudioOutput,  // a Stream output: lv2:AudioPort (lv2:CVPort when chosen)
    ControlInput, // a Float, Choice or Bool input: lv2:ControlPort
    MidiInput,    // a MIDI input: atom:AtomPort of atom:Sequence with midi:MidiEvent
};

/// One LV2 port; its LV2 index is its place in PortMap::ports.
struct Port {
    int32_t pin; // the module's pin index
    int32_t datatype;
    PortKind kind;
    std::string symbol; // a C identifier, unique in the plug-in
    std::string name;   // the pin's name
    float default_value = 0.0f;
    /// Minimum and maximum from the pin's range hint, read by the host library's one reader, so
    /// the port is bounded exactly where module-host's --set is: a Float by the floats nearest
    /// the bounds, a Choice by the first and last whole numbers of its range that a 16-bit
    /// Choice holds (-32768 to 32767 without a range), a Bool always 0 to 1. A bound past the
    /// floats' range is the largest float, which bounds nothing a float holds either (Turtle has
    /// no literal for an infinite one).
    bool has_range = false;
    float minimum = 0.0f, maximum = 0.0f;
};

struct PortMap {
    std::vector<Port> ports;
    /// Pins left out, each naming the pin and why, and hints that do not read as a range.
    std::vector<std::string> warnings;
    /// What makes the module unfit for LV2 (a Stream pin without a variable); empty when fit.
    std::string error;
};

/// The ports of `info`'s pins, in pin order. Pins LV2 has no counterpart for (Text pins, MIDI
/// outputs, outputs other than Stream, unknown datatypes) get no port and a warning.
PortMap MapPorts(const ModuleDeclarations &info);

/// The value word a pin update carries for an LV2 control value: a Float's bits, a Choice's
/// nearest whole number, a Bool's 1 for a value above 0 (LV2's toggled rule) and 0 otherwise.
int32_t ControlWord(int32_t datatype, float value);

/// The plug-in's URI, derived from the module's identifier: "urn:se-module:" and the identifier
/// with every byte outside letters, digits and "-._~" percent-encoded.
std::string PluginUri(const std::string &id);

} // namespace se_lv2
