#pragma once
// osn::ValueGdsRequestPriority: why a store asks gossip data for a blob; requests are served
// smallest value first. Each maps to the priority passed to gossip data, and the named ones to
// the label the store's console prints.
//
// Threads: values.
// On failure: a value outside 0 to 10 has gossip priority 10 and no label.
#include <cstdint>

namespace osn
{
enum class ValueGdsRequestPriority : uint32_t
{
    UrgentLocalMissing = 0,  // urgent load, nothing readable
    UrgentLocalOutdated = 1, // urgent load, an older version or the cached copy readable
    LoadLocalMissing = 2,
    TrackLocalMissing = 3,
    PreloadLocalMissing = 4,
    LoadLocalOutdated = 5,
    TrackLocalOutdated = 6,
    PreloadLocalOutdated = 7,
    SyncLocalMissing = 8,  // a key recorded for the first time
    SyncLocalOutdated = 9, // a newer version of a known key
    TimedRetry = 10,
};

uint8_t GetGossipPriority(ValueGdsRequestPriority priority);
// The console's label, or null for the unnamed ones.
const char* GetRequestPriorityLabel(ValueGdsRequestPriority priority);
} // namespace osn
