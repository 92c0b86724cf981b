#pragma once
// Writers of the bencoded pieces the DHT's messages are made of: literals, byte strings with their
// length, decimal numbers, the 4-byte tags, little-endian words and the node descriptor. Each
// writes at p and answers the position behind what it wrote; the caller's buffer must hold it.
// Threads: none; the functions touch only their arguments.
#include "qmx_net/src/node_desc.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace jxq::_details::bencode
{
// A tag's 4 bytes as one word, byte 0 lowest; PutTag writes them back in order.
inline constexpr uint32_t Tag(const char (&t)[4])
{
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
           uint32_t(uint8_t(t[3])) << 24;
}

template <uint32_t N> uint8_t* Put(uint8_t* p, const char (&literal)[N])
{
    std::memcpy(p, literal, N - 1);
    return p + N - 1;
}
inline uint8_t* Put(uint8_t* p, const void* bytes, uint32_t len)
{
    std::memcpy(p, bytes, len);
    return p + len;
}
inline uint8_t* PutDecimal(uint8_t* p, uint32_t n)
{
    char digits[10];
    int k = 0;
    do
        digits[k++] = char('0' + n % 10);
    while(n /= 10);
    while(k)
        *p++ = uint8_t(digits[--k]);
    return p;
}
inline uint8_t* PutString(uint8_t* p, const void* bytes, uint32_t len)
{
    p = PutDecimal(p, len);
    *p++ = ':';
    return Put(p, bytes, len);
}
inline uint8_t* PutTag(uint8_t* p, const std::atomic<uint32_t>& tag)
{
    uint32_t v = tag.load(std::memory_order_relaxed);
    for(int i = 0; i < 4; i++)
        *p++ = uint8_t(v >> (8 * i));
    return p;
}
inline void PutLE(uint8_t* p, uint32_t v, uint32_t bytes)
{
    for(uint32_t i = 0; i < bytes; i++)
        p[i] = uint8_t(v >> (8 * i));
}

// "2:nd12:<descriptor>"
inline uint8_t* PutDescriptor(uint8_t* p, const NetworkNodeDesc& nd)
{
    p = Put(p, "2:nd12:");
    nd.CopyTo(p);
    return p + sizeof(NetworkPeerDesc);
}

} // namespace jxq::_details::bencode
