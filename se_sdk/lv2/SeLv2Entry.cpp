// The plug-in's LV2 entry, `lv2_descriptor`, linked with a module's own sources into the
// bundle's library. The module is reached only through its `main` and descriptor.
#include "se_sdk/lv2/SeLv2Adapter.h"
#include "se_sdk/lv2/SeLv2Extension.h"
#include "se_sdk/lv2/SeLv2Ports.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

// The module's `main`, defined by SE_MODULE_MAIN in its sources; local to this library.
extern "C" SeDescriptor *SE_CALL ModuleMain(SeHostCallback host) __asm__("main");

namespace {

/// The most frames a block holds when the host's options name no block length.
constexpr int32_t kDefaultBlockSize = 4096;

/// What every instance shares: the URI and the port map, read once from an instance made for
/// it and closed again.
struct Plugin {
    std::string uri;
    se_lv2::PortMap map;
    bool readable = false; // main made an instance and its pins were read
    bool fit = false;      // and the pins make a plug-in (PortMap::error is empty)
};

const Plugin &ThePlugin() {
    static const Plugin plugin = [] {
        Plugin p;
        ModuleDeclarations info;
        std::string error;
        p.readable = ProbeDeclarations(&ModuleMain, info, error);
        if (!p.readable)
            return p;
        p.uri = se_lv2::PluginUri(info.id);
        p.map = se_lv2::MapPorts(info);
        p.fit = p.map.error.empty();
        return p;
    }();
    return plugin;
}

const void *Feature(const LV2_Feature *const *features, const char *uri) {
    for (; features != nullptr && *features != nullptr; ++features)
        if (std::strcmp((*features)->URI, uri) == 0)
            return (*features)->data;
    return nullptr;
}

/// The block length from opts:options: bufsz:maxBlockLength, else bufsz:nominalBlockLength.
int32_t BlockSize(const LV2_Options_Option *options, const LV2_URID_Map *map) {
    if (options == nullptr || map == nullptr)
        return kDefaultBlockSize;
    const LV2_URID max = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID nominal = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
    const LV2_URID int_type = map->map(map->handle, LV2_ATOM__Int);
    int32_t from_max = 0, from_nominal = 0;
    for (; options->key != 0; ++options) {
        if (options->type != int_type || options->size != sizeof(int32_t) ||
            options->value == nullptr)
            continue;
        int32_t value;
        std::memcpy(&value, options->value, sizeof value);
        if (options->key == max)
            from_max = value;
        else if (options->key == nominal)
            from_nominal = value;
    }
    return from_max > 0 ? from_max : from_nominal > 0 ? from_nominal : kDefaultBlockSize;
}

LV2_Handle Instantiate(const LV2_Descriptor *, double rate, const char *,
                       const LV2_Feature *const *features) {
    const Plugin &plugin = ThePlugin();
    if (!plugin.fit) {
        std::fprintf(stderr, "%s: %s\n", plugin.uri.c_str(), plugin.map.error.c_str());
        return nullptr;
    }
    const auto *map = static_cast<const LV2_URID_Map *>(Feature(features, LV2_URID__map));
    bool midi = false;
    for (const se_lv2::Port &port : plugin.map.ports)
        midi = midi || port.kind == se_lv2::PortKind::MidiInput;
    if (midi && map == nullptr) {
        std::fprintf(stderr, "%s: the host gave no urid:map, which a MIDI input needs\n",
                     plugin.uri.c_str());
        return nullptr;
    }
    se_lv2::Urids urids;
    if (map != nullptr)
        urids.midi_event = map->map(map->handle, LV2_MIDI__MidiEvent);
    const auto *options =
        static_cast<const LV2_Options_Option *>(Feature(features, LV2_OPTIONS__options));
    return new (std::nothrow) se_lv2::Adapter(&ModuleMain, plugin.map, static_cast<float>(rate),
                                              BlockSize(options, map), urids);
}

se_lv2::Adapter *AdapterOf(LV2_Handle handle) {
    return static_cast<se_lv2::Adapter *>(handle);
}

void ConnectPort(LV2_Handle handle, uint32_t port, void *data) {
    AdapterOf(handle)->Connect(port, data);
}

void Activate(LV2_Handle handle) {
    AdapterOf(handle)->Activate();
}

void Run(LV2_Handle handle, uint32_t frames) {
    AdapterOf(handle)->Run(frames);
}

void Deactivate(LV2_Handle handle) {
    AdapterOf(handle)->Deactivate();
}

void Cleanup(LV2_Handle handle) {
    delete AdapterOf(handle);
}

const void *ExtensionData(const char *uri) {
    static const SeLv2ModuleEntry entry{&ModuleMain};
    return std::strcmp(uri, SE_LV2_MODULE_ENTRY_URI) == 0 ? &entry : nullptr;
}

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index) {
    const Plugin &plugin = ThePlugin();
    // An unfit module still answers, so the bundle's generator can say what is wrong with it;
    // it makes no instance, and no bundle is generated for it.
    if (index != 0 || !plugin.readable)
        return nullptr;
    static const LV2_Descriptor descriptor{
        plugin.uri.c_str(), Instantiate, ConnectPort,  Activate, Run,
        Deactivate,         Cleanup,     ExtensionData};
    return &descriptor;
}
