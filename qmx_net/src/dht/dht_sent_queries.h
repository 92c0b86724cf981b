#pragma once
// jxq::DhtSentQueries: the queries the DHT node sent lately, each as its destination and its
// 9-byte transaction identifier, so that a reply can be told to answer one of them: it must come
// from the endpoint that was queried and echo that identifier, and each query is answered once.
// A reply that passes the token check alone may still be forged by anyone who saw one of our
// queries; this is what lets it vote for our public address.
//
// Fixed memory: 4096 fingerprints (64-bit, keyed by a secret of the node) in sets of four; a set
// that is full forgets one of its four, so the answer to a query forgotten in a burst of queries
// does not count.
//
// Threads: any thread may remember and take at once; every slot is one atomic word.
// On failure: nothing fails; Take answers false.
#include "qmx_net/src/net_address.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace jxq
{
class DhtSentQueries
{
public:
    static constexpr uint32_t SETS = 1024, WAYS = 4;
    static constexpr uint32_t TRANSACTION_ID_SIZE = 9;

    explicit DhtSentQueries(uint64_t secret) : _secret(secret) {}
    DhtSentQueries(const DhtSentQueries&) = delete;
    DhtSentQueries& operator=(const DhtSentQueries&) = delete;

    void Remember(const NetworkAddress& to, const uint8_t* transaction_id);
    // True once for a query that was sent to `from` with that identifier.
    bool Take(const NetworkAddress& from, const uint8_t* transaction_id);

private:
    uint64_t _secret;
    std::array<std::atomic<uint64_t>, SETS* WAYS> _slots = {};

    // Never 0, the mark of a free slot.
    uint64_t _Fingerprint(const NetworkAddress& endpoint, const uint8_t* transaction_id) const;
};
} // namespace jxq
