// What one render found: the host view of every output and where the module rested, slept or
// broke the contract. The renderer fills it; the outputs and the validator read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// A stretch of samples [begin, end).
struct Span {
    uint64_t begin;
    uint64_t end;
};

struct RenderResult {
    std::vector<std::vector<float>> outputs;     // host view of each output Stream pin
    std::vector<std::vector<Span>> static_spans; // per output: where the module reported Static
    std::vector<Span> sleep_spans;               // where the host did not call the block entry
    uint64_t blocks_rendered = 0;
    uint64_t blocks_slept = 0;
    uint64_t events_sent = 0;
    uint64_t sleep_requests = 0;
    /// Writes outside [bufferOffset, bufferOffset + sampleFrames) of a block.
    uint64_t guard_violations = 0;
    std::string first_guard_violation;
    /// Changes of an output after it was reported Static or the module asked to sleep, before
    /// the next event or Streaming report.
    uint64_t honesty_violations = 0;
    std::string first_honesty_violation;
    /// Samples an output left unwritten (still the unwritten mark) while its last report was
    /// Streaming: a host reads whatever its reused buffer held there.
    uint64_t unwritten_while_streaming = 0;
    std::string first_unwritten_while_streaming;
};
