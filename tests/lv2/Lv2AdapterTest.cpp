// The LV2 plug-ins of Gain, Lfo and Quenvar, loaded from their bundles and driven as an LV2 host
// drives them (runs of any length, buffers moved between runs, controls changed between runs,
// MIDI in atom sequences), against module-host's renderer playing the same events through the
// module library: the outputs must agree bit for bit, sleep and held outputs included.
#include "se_sdk/host/BoundaryWords.h"
#include "se_sdk/host/Renderer.h"
#include "se_sdk/host/ModuleLibrary.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

/// A URID map of the test host's own.
class UridMap {
  public:
    const LV2_URID_Map *Feature() const { return &m_map; }
    LV2_URID Map(const char *uri) { return Map(this, uri); }

  private:
    static LV2_URID Map(LV2_URID_Map_Handle handle, const char *uri) {
        auto &ids = static_cast<UridMap *>(handle)->m_ids;
        return ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
    }
    std::map<std::string, LV2_URID> m_ids;
    LV2_URID_Map m_map{this, &UridMap::Map};
};

/// One plug-in instance, from the library in its bundle. `maxBlock` 0 gives no options.
class Plugin {
  public:
    Plugin(const std::string &library, double rate, int32_t maxBlock) {
        m_library = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_library == nullptr)
            throw std::runtime_error(dlerror());
        auto entry = reinterpret_cast<const LV2_Descriptor *(*)(uint32_t)>(
            dlsym(m_library, "lv2_descriptor"));
        if (entry == nullptr || (m_descriptor = entry(0)) == nullptr)
            throw std::runtime_error(library + " has no plug-in");
        m_block = maxBlock;
        m_options[0] = {LV2_OPTIONS_INSTANCE,
                        0,
                        urids.Map(LV2_BUF_SIZE__maxBlockLength),
                        sizeof(int32_t),
                        urids.Map(LV2_ATOM__Int),
                        &m_block};
        m_options[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        LV2_Feature map{LV2_URID__map, const_cast<LV2_URID_Map *>(urids.Feature())};
        LV2_Feature options{LV2_OPTIONS__options, m_options};
        const LV2_Feature *features[] = {&map, maxBlock > 0 ? &options : nullptr, nullptr};
        m_handle = m_descriptor->instantiate(m_descriptor, rate, "", features);
        if (m_handle == nullptr)
            throw std::runtime_error(library + " made no instance");
        m_descriptor->activate(m_handle);
    }
    ~Plugin() {
        m_descriptor->deactivate(m_handle);
        m_descriptor->cleanup(m_handle);
        dlclose(m_library);
    }
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    void Connect(uint32_t port, void *data) { m_descriptor->connect_port(m_handle, port, data); }
    void Run(uint32_t frames) { m_descriptor->run(m_handle, frames); }
    void Restart() {
        m_descriptor->deactivate(m_handle);
        m_descriptor->activate(m_handle);
    }

    UridMap urids;

  private:
    void *m_library = nullptr;
    const LV2_Descriptor *m_descriptor = nullptr;
    LV2_Handle m_handle = nullptr;
    int32_t m_block = 0;
    LV2_Options_Option m_options[2];
};

/// An atom sequence of MIDI events, in a buffer the host owns.
class MidiSequence {
  public:
    explicit MidiSequence(UridMap &urids)
        : m_sequence_type(urids.Map(LV2_ATOM__Sequence)),
          m_midi_type(urids.Map(LV2_MIDI__MidiEvent)), m_buffer(8192 / 8) {
        Clear();
    }
    void Clear() {
        auto *sequence = Sequence();
        sequence->atom = {sizeof(LV2_Atom_Sequence_Body), m_sequence_type};
        sequence->body = {0, 0};
    }
    void Add(int64_t frame, uint32_t message) {
        struct {
            LV2_Atom_Event event;
            uint8_t bytes[8];
        } e{};
        e.event.time.frames = frame;
        e.event.body = {3, m_midi_type};
        std::memcpy(e.bytes, &message, 3);
        ASSERT_NE(lv2_atom_sequence_append_event(Sequence(), Capacity(), &e.event), nullptr);
    }
    LV2_Atom_Sequence *Sequence() { return reinterpret_cast<LV2_Atom_Sequence *>(m_buffer.data()); }

  private:
    uint32_t Capacity() const {
        return static_cast<uint32_t>(m_buffer.size() * 8 - sizeof(LV2_Atom));
    }
    LV2_URID m_sequence_type, m_midi_type;
    std::vector<uint64_t> m_buffer; // 8-byte aligned, as atoms are
};

/// One run of the LV2 host: its length, the control values, and the MIDI events in it.
struct HostRun {
    uint32_t frames;
    std::vector<float> controls;                     // by control port, in port order
    std::vector<std::pair<uint32_t, uint32_t>> midi; // frame in the run, message word
};

/// A module: its library and its plug-in, and which of its ports (every pin has one, so port N
/// is pin N) are Stream inputs, controls, MIDI and the output.
struct PluginCase {
    std::string library, plugin;
    std::vector<uint32_t> inputs, controls;
    int32_t midi = -1;
    uint32_t output;
    int32_t max_block; // the options' maxBlockLength, 0 for none
};

/// The value word the renderer gets for a control, by the pin's datatype.
int32_t Word(const HostPin &pin, float value) {
    if (pin.Is(PinDataType::Float)) {
        int32_t word;
        std::memcpy(&word, &value, sizeof word);
        return word;
    }
    if (pin.Is(PinDataType::Bool))
        return value > 0.0f ? 1 : 0;
    return static_cast<int32_t>(std::nearbyint(value));
}

std::vector<float> RenderThroughHost(const PluginCase &s, const std::vector<HostRun> &runs,
                                     const std::vector<std::vector<float>> &inputs,
                                     uint64_t length) {
    ModuleLibrary library;
    EXPECT_TRUE(library.Load(s.library)) << library.Error();
    HostedModule module;
    std::string error;
    EXPECT_TRUE(module.Create(library.Entry(), error)) << error;
    module.Open(0, 48000.0f, 128, 128);
    std::vector<TimelineEvent> events;
    for (const uint32_t port : s.inputs)
        events.push_back({0, MakePinUpdate(static_cast<int32_t>(port), PinState::Streaming, 0)});
    std::vector<int32_t> held;
    for (const uint32_t port : s.controls)
        held.push_back(Word(module.Pins()[port],
                            std::strtof(module.Pins()[port].default_value.c_str(), nullptr)));
    uint64_t at = 0;
    for (const HostRun &run : runs) {
        for (size_t c = 0; c < s.controls.size(); ++c) {
            const int32_t word = Word(module.Pins()[s.controls[c]], run.controls[c]);
            if (word != held[c])
                events.push_back({at, MakePinUpdate(static_cast<int32_t>(s.controls[c]),
                                                    PinState::Static, word)});
            held[c] = word;
        }
        for (const auto &[frame, message] : run.midi)
            events.push_back({at + frame, MakeMidiEvent(s.midi, message)});
        at += run.frames;
    }
    SortBySample(events);
    RenderOptions options;
    options.length = length;
    options.block_size = 128;
    for (size_t i = 0; i < s.inputs.size(); ++i)
        options.inputs.push_back({static_cast<int32_t>(s.inputs[i]),
                                  [&inputs, i](uint64_t position, float *out, size_t frames) {
                                      std::memcpy(out, inputs[i].data() + position,
                                                  frames * sizeof(float));
                                  }});
    RenderResult result = RenderTimeline(module, events, options);
    // The case is worth its name only if its output moved, and the module slept in it where
    // module-host lets it (not with Stream inputs fed from a file, as here).
    if (s.inputs.empty()) {
        EXPECT_GT(result.blocks_slept, 0u);
    }
    const std::vector<float> &out = result.outputs.at(0);
    EXPECT_GT(std::count_if(out.begin(), out.end(), [&](float v) { return v != out[0]; }),
              static_cast<std::ptrdiff_t>(length / 4));
    return out;
}

/// The runs through the plug-in, each with its buffers at new places in a pool.
std::vector<float> RenderThroughPlugin(Plugin &plugin, const PluginCase &s,
                                       const std::vector<HostRun> &runs,
                                       const std::vector<std::vector<float>> &inputs,
                                       std::mt19937 &random) {
    std::vector<float> out, pool(1 << 16);
    std::vector<float> controls(s.controls.size());
    MidiSequence midi(plugin.urids);
    uint64_t at = 0;
    for (const HostRun &run : runs) {
        // Each buffer at its own random place in the pool, apart from the others.
        const size_t slot = pool.size() / (s.inputs.size() + 1);
        std::uniform_int_distribution<size_t> place(0, slot - run.frames);
        for (size_t i = 0; i < s.inputs.size(); ++i) {
            float *buffer = pool.data() + i * slot + place(random);
            std::memcpy(buffer, inputs[i].data() + at, run.frames * sizeof(float));
            plugin.Connect(s.inputs[i], buffer);
        }
        float *output = pool.data() + s.inputs.size() * slot + place(random);
        std::fill_n(output, run.frames, 12345.0f); // what the host's buffer held before
        plugin.Connect(s.output, output);
        for (size_t c = 0; c < s.controls.size(); ++c) {
            controls[c] = run.controls[c];
            plugin.Connect(s.controls[c], &controls[c]);
        }
        midi.Clear();
        for (const auto &[frame, message] : run.midi)
            midi.Add(frame, message);
        if (s.midi >= 0)
            plugin.Connect(static_cast<uint32_t>(s.midi), midi.Sequence());
        plugin.Run(run.frames);
        out.insert(out.end(), output, output + run.frames);
        at += run.frames;
    }
    return out;
}

/// The first sample where `a` and `b` differ in bits, or -1.
int64_t FirstDifference(const std::vector<float> &a, const std::vector<float> &b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
            return static_cast<int64_t>(i);
    return a.size() == b.size() ? -1 : static_cast<int64_t>(std::min(a.size(), b.size()));
}

void ExpectSameAsHost(const PluginCase &s, const std::vector<HostRun> &runs,
                      const std::vector<std::vector<float>> &inputs, uint32_t seed) {
    uint64_t length = 0;
    for (const HostRun &run : runs)
        length += run.frames;
    const std::vector<float> host = RenderThroughHost(s, runs, inputs, length);
    std::mt19937 random(seed);
    Plugin plugin(s.plugin, 48000.0, s.max_block);
    const std::vector<float> first = RenderThroughPlugin(plugin, s, runs, inputs, random);
    const int64_t at = FirstDifference(host, first);
    EXPECT_EQ(at, -1) << "sample " << at << ": plug-in " << first[static_cast<size_t>(at)]
                      << ", module-host " << host[static_cast<size_t>(at)];
    // Deactivated and activated again, the plug-in starts afresh.
    plugin.Restart();
    const std::vector<float> again = RenderThroughPlugin(plugin, s, runs, inputs, random);
    EXPECT_EQ(FirstDifference(first, again), -1) << "after deactivate and activate";
}

/// HostRun lengths from 1 to `longest`, with the controls `pick` chooses for each.
template <typename Pick>
std::vector<HostRun> Runs(std::mt19937 &random, size_t count, uint32_t longest, Pick pick) {
    std::vector<HostRun> runs;
    std::uniform_int_distribution<uint32_t> frames(1, longest);
    for (size_t r = 0; r < count; ++r) {
        HostRun run{frames(random), {}, {}};
        pick(r, run);
        runs.push_back(run);
    }
    return runs;
}

TEST(Lv2Plugin, GainAsModuleHostWithInputsMovingAndResting) {
    for (const int32_t block : {256, 0}) {
        SCOPED_TRACE(block > 0 ? "maxBlockLength 256" : "no options: runs cut into blocks");
        std::mt19937 random(7);
        const PluginCase gain{GAIN_MODULE_PATH, GAIN_PLUGIN_PATH, {0, 1}, {2, 3}, -1, 4, block};
        const std::vector<HostRun> runs =
            Runs(random, 400, block > 0 ? 256 : 9000, [&](size_t r, HostRun &run) {
                run.controls = {r < 100   ? 1.0f
                                : r < 250 ? 0.3f
                                          : -2.5f,
                                (r / 60) % 2 ? 1.0f : 0.0f};
            });
        uint64_t length = 0;
        for (const HostRun &run : runs)
            length += run.frames;
        // Noise with silences and constants long enough to rest, and a control mostly at 1.
        std::vector<std::vector<float>> inputs(2, std::vector<float>(length));
        std::normal_distribution<float> noise(0.0f, 0.5f);
        for (uint64_t i = 0; i < length; ++i) {
            const uint64_t part = (i / 5000) % 4;
            inputs[0][i] = part == 0   ? noise(random)
                           : part == 1 ? 0.0f
                           : part == 2 ? 0.25f
                                       : noise(random);
            inputs[1][i] = (i / 7000) % 3 == 1 ? noise(random) : 1.0f;
        }
        ExpectSameAsHost(gain, runs, inputs, 11);
    }
}

TEST(Lv2Plugin, QuenvarAsModuleHostWithNotesAtTheirFrames) {
    std::mt19937 random(3);
    const PluginCase quenvar{QUENVAR_MODULE_PATH, QUENVAR_PLUGIN_PATH, {}, {1}, 0, 2, 512};
    std::uniform_int_distribution<int> note(60, 64), velocity(0, 127), chance(0, 9);
    const std::vector<HostRun> runs = Runs(random, 600, 512, [&](size_t r, HostRun &run) {
        run.controls = {r < 400 ? 1.0f : 2.0f}; // then channel 2, where the notes go on
        if (r % 40 > 20)
            return; // quiet runs: the release ends and the module sleeps
        for (int e = chance(random) % 4; e > 0; --e) {
            const uint32_t status = chance(random) < 6 ? 0x90 : 0x80;
            const uint32_t channel = chance(random) < 8 ? 0 : 1;
            const uint32_t frame =
                std::uniform_int_distribution<uint32_t>(0, run.frames - 1)(random);
            run.midi.push_back({frame, (status | channel) |
                                           static_cast<uint32_t>(note(random)) << 8 |
                                           static_cast<uint32_t>(velocity(random)) << 16});
        }
        std::stable_sort(run.midi.begin(), run.midi.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
    });
    ExpectSameAsHost(quenvar, runs, {}, 5);
}

TEST(Lv2Plugin, LfoAsModuleHostThroughRestsAndShapes) {
    std::mt19937 random(9);
    const PluginCase lfo{LFO_MODULE_PATH, LFO_PLUGIN_PATH, {}, {0, 1, 2}, -1, 3, 1024};
    const std::vector<HostRun> runs = Runs(random, 300, 1024, [&](size_t r, HostRun &run) {
        // Frequency 0 or Amplitude 0 now and then: the output rests and the module sleeps.
        run.controls = {(r / 30) % 3 == 1 ? 0.0f : 5.0f + static_cast<float>(r / 50),
                        (r / 45) % 4 == 2 ? 0.0f : 0.8f, static_cast<float>((r / 25) % 4)};
    });
    ExpectSameAsHost(lfo, runs, {}, 13);
}

TEST(Lv2Plugin, AsleepTheBlockEntryWaitsForAnEventAndResumeComesFirst) {
    // The probe writes blocks + 1000 x resumes in each stretch it renders, and asks to sleep.
    // No options: the block size is 4096, so the longer runs are cut into blocks.
    struct Step {
        const char *what;
        uint32_t frames;
        float level; // a change is an event at frame 0 of the run
        float out;   // expected in every sample of the run
    };
    const Step steps[] = {
        {"the first block", 100, 0.0f, 1.0f},
        {"asleep: the output held", 100, 0.0f, 1.0f},
        {"asleep over two blocks of one run", 5000, 0.0f, 1.0f},
        {"a changed control: Resume, then the block", 64, 0.5f, 1002.0f},
        {"asleep again after it", 9000, 0.5f, 1002.0f},
        {"an event in a long run wakes its first block only", 6000, 0.75f, 2003.0f},
        {"one frame with an event", 1, 0.25f, 3004.0f},
    };
    Plugin plugin(PROBE_PLUGIN_PATH, 48000.0, 0);
    std::vector<float> out(10000);
    float level = 0.0f;
    plugin.Connect(0, &level);
    plugin.Connect(1, out.data());
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        level = step.level;
        std::fill(out.begin(), out.end(), -1.0f);
        plugin.Run(step.frames);
        EXPECT_EQ(std::count(out.begin(), out.begin() + step.frames, step.out), step.frames);
    }
}

TEST(Lv2Plugin, AnAudioPortLeftUnconnectedGivesSilence) {
    Plugin plugin(GAIN_PLUGIN_PATH, 48000.0, 0);
    std::vector<float> signal(64, 0.5f), out(64, 7.0f);
    float gain = 1.0f, invert = 0.0f;
    plugin.Connect(0, signal.data()); // Control (port 1) left unconnected
    plugin.Connect(2, &gain);
    plugin.Connect(3, &invert);
    plugin.Connect(4, out.data());
    plugin.Run(64);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), 64);
}

TEST(Lv2Plugin, MidiInputWithoutUridMapMakesNoInstance) {
    void *library = dlopen(QUENVAR_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto entry =
        reinterpret_cast<const LV2_Descriptor *(*)(uint32_t)>(dlsym(library, "lv2_descriptor"));
    ASSERT_NE(entry, nullptr);
    const LV2_Descriptor *descriptor = entry(0);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_STREQ(descriptor->URI, "urn:se-module:morlisk%20Quenvar");
    EXPECT_EQ(entry(1), nullptr);
    const LV2_Feature *none[] = {nullptr};
    EXPECT_EQ(descriptor->instantiate(descriptor, 48000.0, "", none), nullptr);
    dlclose(library);
}

} // namespace
