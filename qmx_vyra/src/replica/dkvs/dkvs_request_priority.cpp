/*
 * Maps a request's reason to its gossip priority and console label through one table indexed by
 * the enum's value.
 */
#include "qmx_vyra/src/replica/dkvs/dkvs_request_priority.h"

namespace osn
{
namespace
{
struct PriorityRow
{
    uint8_t gossip;
    const char* label;
};
// Row order must follow the enum: value 2 picks the third row, priority 85. A new value needs its
// row at the same position.
constexpr PriorityRow ROWS[] = {
    {95, nullptr},
    {95, nullptr},
    {85, "LoadLocalMissing"},
    {45, "TrackLocalMissing"},
    {45, "PreloadLocalMissing"},
    {44, "LoadLocalOutdated"},
    {43, "TrackLocalOutdated"},
    {43, "PreloadLocalOutdated"},
    {30, "SyncLocalMissing"},
    {29, "SyncLocalOutdated"},
    {10, nullptr},
};

constexpr uint32_t LAST = uint32_t(ValueGdsRequestPriority::TimedRetry);
} // namespace

uint8_t GetGossipPriority(ValueGdsRequestPriority priority)
{
    // Out-of-range values use the last row: 11 reads row 10 and gives 10.
    return ROWS[uint32_t(priority) <= LAST ? uint32_t(priority) : LAST].gossip;
}

const char* GetRequestPriorityLabel(ValueGdsRequestPriority priority)
{
    return uint32_t(priority) <= LAST ? ROWS[uint32_t(priority)].label : nullptr;
}
} // namespace osn
