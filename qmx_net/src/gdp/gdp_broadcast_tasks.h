#pragma once
// jxq::GdpBroadcastTasks: the items this node is pushing or serving, each with the pieces that have
// gone out at least once; a record ends when every piece has gone out, or after 30 s unused. The
// layer is busy while records remain.
//
// Threads: any; one lock guards the map and its records.
// On failure: Add of a key present and Record of a key absent answer false.
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/gdp/gdp_base.h"
#include "qmx_net/src/gdp/gdp_resource_bitmap.h"
#include "qmx_net/src/seam/network_clock.h"

#include <memory>
#include <unordered_map>

namespace jxq
{
struct GDP_Broadcast_Info
{
    GdpKey Key;
    uint32_t Created;
    uint32_t LastUsed;
    GDP_ResourceBitmap Pieces;
};

class GdpBroadcastTasks
{
public:
    static constexpr uint32_t IDLE_MS = 30000;

    explicit GdpBroadcastTasks(NetworkClock& clock) : _clock(clock) {}

    bool Add(const HashValue& hash, const GdpHint& hint, uint32_t length);
    // Marks the piece at `offset` gone out; true when it had not yet.
    bool Record(const HashValue& hash, const GdpHint& hint, uint32_t offset);
    void CleanTimeout(uint64_t timeout_ms);
    // The records left after those unused for more than 30 s are removed.
    uint32_t Count();

private:
    NetworkClock& _clock;
    os::CriticalSection _lock;
    std::unordered_map<GdpKey, std::shared_ptr<GDP_Broadcast_Info>> _records;

    uint32_t _Now() const { return uint32_t(_clock.MonotonicMs()); }
};
} // namespace jxq
