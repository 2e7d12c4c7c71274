// The log of the requests a module makes of the host (its callback), in the order it made them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/// One request the module made of the host.
struct HostRequestRecord {
    uint64_t host_sample; // the host's position (samples from the start of the render)
    int32_t op;
    int32_t index;
    int32_t value;
    uintptr_t pointer; // for SendPinState: the module's sample clock
};

/// Owned by the HostedModule whose callback fills it. The renderer reads a block's records by
/// index, from the size it noted before the block up to the end, before it calls its sink; so
/// a sink (or whoever drives the module between blocks) may take the records and Clear the log,
/// and a long render's log need not grow with its length. Nothing may clear it during a block.
class RequestLog {
  public:
    void Add(const HostRequestRecord &record) { m_records.push_back(record); }
    void Clear() { m_records.clear(); }
    size_t Size() const { return m_records.size(); }
    bool Empty() const { return m_records.empty(); }
    const HostRequestRecord &operator[](size_t i) const { return m_records[i]; }
    const std::vector<HostRequestRecord> &Records() const { return m_records; }
    std::vector<HostRequestRecord>::const_iterator begin() const { return m_records.begin(); }
    std::vector<HostRequestRecord>::const_iterator end() const { return m_records.end(); }

  private:
    std::vector<HostRequestRecord> m_records;
};
