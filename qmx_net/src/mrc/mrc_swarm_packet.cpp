/*
 * Checks received packets by length before their bodies are read. Counts are read only once the
 * length covers them, and a count that cannot be read becomes -1 and fails.
 */
#include "qmx_net/src/mrc/mrc_swarm_packet.h"

#include <cstring>

namespace jxq
{
namespace MrcSwarmPacket
{
namespace
{
int16_t _CountAt(const uint8_t* p)
{
    int16_t n;
    std::memcpy(&n, p, sizeof(n));
    return n;
}
} // namespace

bool IsValidPacketSize(const uint8_t* p, uint32_t length)
{
    if(length < 3)
        return false;
    switch(p[1])
    {
    case REQUEST: return length == 10;
    case PUSH:
    case ANSWER_PUSH: return length >= 14;
    case PULL:
    {
        // Three ids need 4 + 24 = 28 bytes; longer packets pass too.
        const int16_t n = length >= 4 ? _CountAt(p + 2) : -1;
        return n >= 0 && length >= 4 + 8u * uint32_t(n);
    }
    case STATUS_PING:
    case STATUS_REPLY: return length >= 4;
    case HASH_QUERY: return length >= 20;
    case HASH_LIST:
    {
        const int16_t n = length >= 20 ? _CountAt(p + 18) : -1;
        return n >= 0 && length >= 20 + 8u * uint32_t(n);
    }
    default: return true;
    }
}

bool IsValidStatus(const uint8_t* p, uint32_t length)
{
    // Unlike the size rule, this demands the exact length: n = 2 means 20 bytes.
    return length >= 4 && p[3] < 128 && length == 4 + 8u * p[3];
}
} // namespace MrcSwarmPacket
} // namespace jxq
