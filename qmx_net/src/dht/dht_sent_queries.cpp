/*
 * Turns an endpoint and a transaction identifier into a keyed 64-bit fingerprint held in a small
 * set-associative table of atomic words. Remember stores the fingerprint and Take swaps it back to
 * 0. Both must derive the set from the fingerprint in the same way, or replies stop matching.
 */
#include "qmx_net/src/dht/dht_sent_queries.h"

#include <cstring>

namespace jxq
{
namespace
{
// One round of a multiply-xorshift mix; the last one avalanches every bit of the state.
uint64_t Mix(uint64_t h, uint64_t v)
{
    h = (h ^ v) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 31);
}

uint64_t Avalanche(uint64_t h)
{
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}
} // namespace

uint64_t DhtSentQueries::_Fingerprint(const NetworkAddress& endpoint, const uint8_t* transaction_id) const
{
    // Family, address and port, then the identifier: 1 + 18 + 9 bytes, in four words.
    uint8_t bytes[32] = {};
    // The array starts zeroed, so the bytes an IPv4 address leaves unused hash the same each time.
    bytes[0] = uint8_t(endpoint.Type);
    std::memcpy(bytes + 1, endpoint.Bytes, endpoint.IsIPv6() ? sizeof(IPv6) : sizeof(IPv4));
    std::memcpy(bytes + 1 + sizeof(IPv6), transaction_id, TRANSACTION_ID_SIZE);
    uint64_t h = _secret;
    for(uint32_t i = 0; i < sizeof(bytes); i += 8)
    {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof(word));
        h = Mix(h, word);
    }
    return Avalanche(h) | 1;
}

void DhtSentQueries::Remember(const NetworkAddress& to, const uint8_t* transaction_id)
{
    const uint64_t fingerprint = _Fingerprint(to, transaction_id);
    std::atomic<uint64_t>* set = &_slots[(fingerprint >> 32) % SETS * WAYS];
    for(uint32_t way = 0; way < WAYS; way++)
    {
        // A failed exchange overwrites the expected value, so it is set afresh for each way.
        uint64_t free = 0;
        if(set[way].compare_exchange_strong(free, fingerprint, std::memory_order_relaxed))
            return;
    }
    // Bit 0 of a fingerprint is always 1, so the way to overwrite comes from bits 1 and 2.
    set[(fingerprint >> 1) % WAYS].store(fingerprint, std::memory_order_relaxed);
}

bool DhtSentQueries::Take(const NetworkAddress& from, const uint8_t* transaction_id)
{
    const uint64_t fingerprint = _Fingerprint(from, transaction_id);
    std::atomic<uint64_t>* set = &_slots[(fingerprint >> 32) % SETS * WAYS];
    for(uint32_t way = 0; way < WAYS; way++)
    {
        uint64_t expected = fingerprint;
        if(set[way].compare_exchange_strong(expected, 0, std::memory_order_relaxed))
            return true;
    }
    return false;
}
} // namespace jxq
