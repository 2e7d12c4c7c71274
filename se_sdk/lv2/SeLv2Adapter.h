// The LV2 adapter's instance: one module instance, made through the module's own `main` and
// driven through its descriptor exactly as module-host's renderer drives it, with LV2's buffers
// and events in place of a render's.
#pragma once

#include "se_sdk/SeHostInterface.h"
#include "se_sdk/host/CallbackRoute.h"
#include "se_sdk/host/OutputView.h"
#include "se_sdk/lv2/SeLv2Ports.h"

#include <cstdint>
#include <vector>

namespace se_lv2 {

/// The URIDs the adapter compares atoms with; 0 when the host gave no urid:map.
struct Urids {
    uint32_t midi_event = 0;
};

class Adapter : private CallbackTarget {
  public:
    /// `map` is the plug-in's port map (outlives the adapter); `blockSize` is the most frames
    /// the module is given at once (longer runs are cut into blocks of it).
    Adapter(SeMainEntry entry, const PortMap &map, float sampleRate, int32_t blockSize,
            Urids urids);
    ~Adapter();
    Adapter(const Adapter &) = delete;
    Adapter &operator=(const Adapter &) = delete;

    /// LV2's connect_port: the buffer is read or written by the next run. Any time.
    void Connect(uint32_t port, void *data);
    /// A fresh module instance: main, the pins, then requests 0, 2 and 3, clock 0.
    void Activate();
    /// Closes the module instance (request 1).
    void Deactivate();
    /// Renders `frames` samples into the connected buffers.
    void Run(uint32_t frames);

  private:
    /// The module's requests during this adapter's calls: the clock, the pin count, and the
    /// state reports and sleep requests of a block.
    int32_t Answer(SeDescriptor *descriptor, int32_t op, int32_t index, int32_t value,
                   void *pointer, float opt) override;

    struct Output {
        size_t port;
        float initial;   // the pin's default, what the host view holds before a write
        OutputView view; // the last value, and whether the host holds it
    };
    struct StreamInput {
        size_t port;
        int32_t pin;
        enum class State { Unknown, Moving, Resting } state;
        uint32_t bits; // a resting input's value, as sent
    };
    struct Control {
        size_t port;
        int32_t pin;
        int32_t datatype;
        int32_t initial; // the word of the pin's default, what the module holds before updates
        int32_t sent;    // the word the module holds
    };
    struct Timed {
        uint32_t frame; // from the start of the run
        SeHostEvent event;
    };

    int32_t Request(DispatchOp op, int32_t index = 0, int32_t value = 0, void *pointer = nullptr,
                    float opt = 0.0f);
    bool BindVariables();
    void CollectControls();
    void CollectMidi(uint32_t frames);
    void Insert(uint32_t frame, const SeHostEvent &event);
    void NoteStreamInputs(uint32_t start, uint32_t frames);
    void RunBlock(uint32_t start, uint32_t frames);
    void Hold(uint32_t start, uint32_t frames);
    void MarkOutputs(uint32_t start, uint32_t frames);
    void ViewOutput(size_t output, uint32_t start, uint32_t frames);
    void Silence(uint32_t frames);

    SeMainEntry m_entry;
    const PortMap &m_map;
    float m_sample_rate;
    int32_t m_block_size;
    Urids m_urids;
    SeDescriptor *m_module = nullptr; // the live instance between Activate and Deactivate
    int32_t m_pin_count = 0;
    std::vector<void *> m_data;           // by port: the host's buffer, or null
    std::vector<void *> m_variables;      // by port: the Stream pin's variable, or null
    std::vector<int32_t> m_output_of_pin; // by pin: index in m_outputs, or -1
    std::vector<Output> m_outputs;
    std::vector<StreamInput> m_inputs;
    std::vector<Control> m_controls;
    std::vector<size_t> m_midi_ports;
    std::vector<Timed> m_events;                  // this run's events, in frame order; reused
    std::vector<SeHostEvent> m_updates;           // this block's Stream input updates; reused
    std::vector<std::vector<ReportAt>> m_reports; // by output: this block's reports; reused
    size_t m_next_event = 0;
    uint32_t m_clock = 0;       // the host's sample clock
    uint32_t m_run_clock = 0;   // the clock at the start of the run
    uint32_t m_block_clock = 0; // the clock and length of the block under way
    int32_t m_block_frames = 0;
    size_t m_moving = 0; // Stream inputs whose last update was Streaming
    bool m_sleeping = false;
    bool m_in_block = false;
    bool m_asked_to_sleep = false;
};

} // namespace se_lv2
