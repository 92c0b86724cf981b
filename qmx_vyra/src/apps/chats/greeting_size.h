#pragma once
// The sizes of the blocks a decoded message points at: the sender's greeting (its address, its
// length byte at offset 32 and at most 100 bytes more) and the media hash list (the total and
// first-list counts, then 32 bytes per hash of the total).
//
// Threads: any.
#include "qmx_vyra/src/base/message_records.h"

#include <cstdint>

// The C interface's greeting record: a greeting block in its largest size.
struct osn_greeting
{
    uint8_t bytes[133];
};

namespace osn
{
// The bounds of a greeting block: its address, the length byte and at most 100 bytes more.
inline constexpr uint32_t GREETING_MIN_SIZE = 33;
inline constexpr uint32_t GREETING_MAX_SIZE = 133;
inline constexpr uint32_t GREETING_LENGTH_OFFSET = 32;

// The greeting's size when its length byte is within the bounds, else 0.
inline uint32_t GreetingSize(const uint8_t* greeting)
{
    if(!greeting)
        return 0;
    const uint32_t size = greeting[GREETING_LENGTH_OFFSET];
    return size >= GREETING_MIN_SIZE && size <= GREETING_MAX_SIZE ? size : 0;
}

inline uint32_t OffloadsSize(const osn_message_offloads* offloads)
{
    return offloads ? 2 + 32 * uint32_t(offloads->total) : 0;
}
} // namespace osn
