// se-lv2-ttl: writes an LV2 bundle's manifest.ttl and NAME.ttl from the module's own pin table.
// It loads the bundle's built library, takes the module's `main` from the adapter, reads the
// pins as a host does and maps them with the adapter's own rule, so the Turtle describes exactly
// the ports the library has.
//
//   se-lv2-ttl LIBRARY BUNDLE NAME [--cv PIN]...
#include "se_sdk/lv2/SeLv2Extension.h"
#include "se_sdk/lv2/SeLv2Ports.h"

#include <lv2/core/lv2.h>

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The one error type thrown here: each failing step throws it with a finished message, and main
// prints that message and turns it into the exit status.
struct Failure {
    std::string message;
};

/// A Turtle string literal: quotes, backslashes and control characters escaped.
std::string Literal(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

/// A float as a Turtle decimal or double ("1.0", "0.05", "1.0e+30"), never an integer literal:
/// LV2's schema takes a port's default and bounds as floats.
std::string Number(float value) {
    char text[40];
    // Nine significant digits are enough to read the same float back.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    std::string s = text;
    // %g drops a bare fraction, so the point has to be put back: 1 prints as "1" and becomes
    // "1.0", and 1e10 prints as "1e+10" and becomes "1.0e+10", with the ".0" placed before the
    // exponent. Text that already has a point is left as it is.
    if (s.find('.') != std::string::npos)
        return s;
    const size_t e = s.find('e');
    return e == std::string::npos ? s + ".0" : s.insert(e, ".0");
}

// Gives the two Turtle classes of a port, direction first. `cv` swaps AudioPort for CVPort and has
// no effect on control and MIDI ports.
const char *PortClass(const se_lv2::Port &port, bool cv) {
    switch (port.kind) {
    case se_lv2::PortKind::AudioInput:
        return cv ? "lv2:InputPort , lv2:CVPort" : "lv2:InputPort , lv2:AudioPort";
    case se_lv2::PortKind::AudioOutput:
        return cv ? "lv2:OutputPort , lv2:CVPort" : "lv2:OutputPort , lv2:AudioPort";
    case se_lv2::PortKind::ControlInput:
        return "lv2:InputPort , lv2:ControlPort";
    case se_lv2::PortKind::MidiInput:
        return "lv2:InputPort , atom:AtomPort";
    }
    return "";
}

// Writes one port as a blank node. Each optional group opens with " ;" to end the property before
// it, so the node closes properly whichever groups are present; a new property must follow the
// same pattern. `index` is the port's position in the map, the number by which a host connects it.
void WritePort(std::ostream &out, const se_lv2::Port &port, size_t index, bool cv) {
    out << "[\n        a " << PortClass(port, cv) << " ;\n"
        << "        lv2:index " << index << " ;\n"
        << "        lv2:symbol " << Literal(port.symbol) << " ;\n"
        << "        lv2:name " << Literal(port.name);
    if (port.kind == se_lv2::PortKind::MidiInput)
        out << " ;\n        atom:bufferType atom:Sequence ;\n"
            << "        atom:supports midi:MidiEvent";
    if (port.kind == se_lv2::PortKind::ControlInput) {
        out << " ;\n        lv2:default " << Number(port.default_value);
        if (port.has_range)
            out << " ;\n        lv2:minimum " << Number(port.minimum) << " ;\n"
                << "        lv2:maximum " << Number(port.maximum);
        // Bool becomes a toggle and Choice an integer port; a control of another datatype gets no
        // port property and stays continuous.
        if (port.datatype == static_cast<int32_t>(PinDataType::Bool))
            out << " ;\n        lv2:portProperty lv2:toggled";
        else if (port.datatype == static_cast<int32_t>(PinDataType::Choice))
            out << " ;\n        lv2:portProperty lv2:integer";
    }
    out << "\n    ]";
}

const char kPrefixes[] = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                         "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
                         "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                         "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                         "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
                         "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
                         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                         "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

// Builds the text of NAME.ttl as a single statement about `uri`. `cvPins` holds pin ids, not port
// indexes, so it is looked up through each port's `pin`.
std::string PluginTurtle(const std::string &uri, const ModuleDeclarations &info,
                         const se_lv2::PortMap &map, const std::set<int32_t> &cvPins) {
    bool midi = false;
    for (const se_lv2::Port &port : map.ports)
        midi = midi || port.kind == se_lv2::PortKind::MidiInput;
    std::ostringstream out;
    out << kPrefixes << "<" << uri << ">\n    a lv2:Plugin ;\n"
        << "    doap:name " << Literal(info.name.empty() ? info.id : info.name) << " ;\n";
    if (!info.about.empty())
        out << "    rdfs:comment " << Literal(info.about) << " ;\n";
    // A MIDI input's atoms are told apart by their mapped types.
    if (midi)
        out << "    lv2:requiredFeature urid:map ;\n    lv2:optionalFeature opts:options ;\n";
    else
        out << "    lv2:optionalFeature urid:map , opts:options ;\n";
    // Left without a closing separator: the first port adds " ;" and the predicate, later ones add
    // " , ", and with no ports the final " ." ends the statement right here.
    out << "    opts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength";
    for (size_t p = 0; p < map.ports.size(); ++p) {
        out << (p == 0 ? " ;\n    lv2:port " : " , ");
        WritePort(out, map.ports[p], p, cvPins.count(map.ports[p].pin) != 0);
    }
    out << " .\n";
    return out.str();
}

// `library` is a bare file name and `name` has no extension. Both become relative references,
// which a host resolves against the manifest's own place in the bundle, so the bundle can be
// moved.
std::string ManifestTurtle(const std::string &uri, const std::string &library,
                           const std::string &name) {
    return "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n<" +
           uri + ">\n    a lv2:Plugin ;\n    lv2:binary <" + library + "> ;\n" +
           "    rdfs:seeAlso <" + name + ".ttl> .\n";
}

/// Writes `text` to `path` through a temporary file beside it, so an existing file is replaced
/// whole or not at all.
void WriteFile(const std::string &path, const std::string &text) {
    const std::string temporary = path + ".part";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
        // Flushing first brings out errors still held back by buffering. A failed open also leaves
        // the stream in a failed state, so the one check covers opening, writing and flushing.
        file.flush();
        if (!file)
            throw Failure{"cannot write " + temporary + ": " + std::strerror(errno)};
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first, because std::remove may change errno.
        const std::string reason = std::strerror(errno);
        std::remove(temporary.c_str());
        throw Failure{"cannot replace " + path + ": " + reason};
    }
}

/// The module behind the library's adapter: its URI as the library answers it, and its pins.
std::string ReadLibrary(const std::string &library, ModuleDeclarations &info) {
    // RTLD_NOW resolves the library's functions at once, so an undefined one is reported as a load
    // failure here rather than in the middle of the probe. A name without a slash is looked up on
    // the loader's search path.
    void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        throw Failure{"cannot load " + library + ": " + dlerror()};
    using DescriptorEntry = const LV2_Descriptor *(*)(uint32_t);
    auto entry = reinterpret_cast<DescriptorEntry>(dlsym(handle, "lv2_descriptor"));
    if (entry == nullptr)
        throw Failure{library + " exports no lv2_descriptor: it is not an LV2 plug-in"};
    const LV2_Descriptor *descriptor = entry(0);
    if (descriptor == nullptr)
        throw Failure{library + ": lv2_descriptor(0) answers nothing: the module's main made "
                                "no instance, or it declares more than 1024 pins"};
    // `extension_data` may be null in an LV2 descriptor, so it is tested before the call. The
    // adapter's private URI yields the module's `main`, which ProbeDeclarations below needs to
    // fill `info`.
    const auto *module = static_cast<const SeLv2ModuleEntry *>(
        descriptor->extension_data != nullptr ? descriptor->extension_data(SE_LV2_MODULE_ENTRY_URI)
                                              : nullptr);
    if (module == nullptr || module->main == nullptr)
        throw Failure{library + " was not made by the framework's LV2 adapter"};
    std::string error;
    if (!ProbeDeclarations(module->main, info, error))
        throw Failure{library + ": " + error};
    // The library stays loaded, as the module may expect while its instances live.
    return descriptor->URI;
}

// Does all loading, checking and option parsing before the first write, so a failure in those
// steps leaves the bundle's files untouched.
int Generate(const std::vector<std::string> &args) {
    // Three fixed arguments, then pairs: 3 or 5 arguments pass, 4 leaves an option without its
    // value and is refused.
    if (args.size() < 3 || (args.size() - 3) % 2 != 0)
        throw Failure{"usage: se-lv2-ttl LIBRARY BUNDLE NAME [--cv PIN]..."};
    const std::string &library = args[0], &bundle = args[1], &name = args[2];
    ModuleDeclarations info;
    const std::string uri = ReadLibrary(library, info);
    // A host finds the plug-in by comparing the URI in the Turtle with the one the library
    // answers, so the two derivations must agree.
    if (uri != se_lv2::PluginUri(info.id))
        throw Failure{library + " answers the URI " + uri + ", its module's identifier gives " +
                      se_lv2::PluginUri(info.id)};
    const se_lv2::PortMap map = se_lv2::MapPorts(info);
    if (!map.error.empty())
        throw Failure{name + ": " + map.error};
    std::set<int32_t> cv;
    for (size_t a = 3; a < args.size(); a += 2) {
        if (args[a] != "--cv")
            throw Failure{"unknown option '" + args[a] + "' (expected --cv PIN)"};
        bool found = false;
        // No early exit: if several audio ports share the name, all of them are marked. A control
        // or MIDI pin of that name does not count as found.
        for (const se_lv2::Port &port : map.ports)
            if (port.name == args[a + 1] && (port.kind == se_lv2::PortKind::AudioInput ||
                                             port.kind == se_lv2::PortKind::AudioOutput)) {
                cv.insert(port.pin);
                found = true;
            }
        if (!found)
            throw Failure{name + ": --cv " + args[a + 1] +
                          ": the module has no Stream pin of "
                          "that name"};
    }
    for (const std::string &warning : map.warnings)
        std::fprintf(stderr, "se-lv2-ttl: %s: warning: %s\n", name.c_str(), warning.c_str());
    const size_t slash = library.find_last_of('/');
    // For the manifest, "build/Foo.so" becomes "Foo.so"; a path without a slash is already a file
    // name.
    const std::string file = slash == std::string::npos ? library : library.substr(slash + 1);
    // The manifest goes last, so it is not written if the file it refers to could not be.
    WriteFile(bundle + "/" + name + ".ttl", PluginTurtle(uri, info, map, cv));
    WriteFile(bundle + "/manifest.ttl", ManifestTurtle(uri, file, name));
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    try {
        return Generate(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Failure &failure) {
        std::fprintf(stderr, "se-lv2-ttl: %s\n", failure.message.c_str());
        return 1;
    }
}
