#pragma once
// dht_test::LookupEnd: an end for a lookup of ours seen from outside, by the rule libtorrent's
// traversal ends by, so a lookup of an identifier nobody holds can be compared with libtorrent's.
// Of the nodes the lookup knows (its responders and candidates, but for the looking node itself,
// which others may name), taken closest first by the whole
// XOR distance to the target, the 8 closest that answered it come before any node still to answer;
// or no node is left to answer. A node counts as answered once an answer of it reached the lookup
// (responders taken from the routing table have not); it counts as timed out, and is passed over,
// once the lookup has known it for a second (10 ticks, the lookup's own interval between two
// queries of one node) without an answer.
// Feed it every answer through the lookup's answer callback (Callback, with this as context), and
// ask Ended between steps for an end that no answer brings (a timeout).
// Threads: Answer and Ended run under the lookup's lock, which serialises them; `ended` and `at`
// may be read from any thread once `ended` reads true.
#include "qmx_net/src/dht/dht_txn.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace dht_test
{
class LookupEnd
{
public:
    static constexpr uint32_t K = 8;
    static constexpr uint32_t TIMEOUT = 10; // ticks

    std::atomic<bool> ended{false};
    std::chrono::steady_clock::time_point at; // when `ended` was first found true

    static void Callback(void* self, const jxq::DhtTxn& lookup, const jxq::DhtAddress& id,
                         const jxq::NetworkAddress& from)
    {
        static_cast<LookupEnd*>(self)->Answer(lookup, id, from);
    }
    void Answer(const jxq::DhtTxn& lookup, const jxq::DhtAddress& id, const jxq::NetworkAddress& from)
    {
        _answered.insert(Key(id, from));
        Ended(lookup);
    }
    // Whether the rule holds now (once true, it stays true).
    bool Ended(const jxq::DhtTxn& lookup)
    {
        if(ended.load(std::memory_order_relaxed))
            return true;
        if(!_Holds(lookup))
            return false;
        at = std::chrono::steady_clock::now();
        ended.store(true, std::memory_order_release);
        return true;
    }

private:
    using NodeKey = std::pair<jxq::DhtAddress, jxq::NetworkAddress>;
    struct KeyHash
    {
        size_t operator()(const NodeKey& k) const
        {
            return std::hash<jxq::DhtAddress>()(k.first) ^ std::hash<jxq::NetworkAddress>()(k.second);
        }
    };
    std::unordered_set<NodeKey, KeyHash> _answered;
    std::unordered_map<NodeKey, uint32_t, KeyHash> _known_since; // tick first seen in a queue

    static NodeKey Key(const jxq::DhtAddress& id, const jxq::NetworkAddress& at) { return {id, at}; }
    static bool Closer(const jxq::DhtAddress& target, const jxq::DhtAddress& a, const jxq::DhtAddress& b)
    {
        for(uint32_t i = 0; i < jxq::DhtAddress::LEN; i++)
            if(uint8_t x = target.Bytes[i] ^ a.Bytes[i], y = target.Bytes[i] ^ b.Bytes[i]; x != y)
                return x < y;
        return false;
    }
    bool _Holds(const jxq::DhtTxn& lookup)
    {
        const uint32_t now = lookup.dht.GetTick();
        std::vector<const jxq::DhtTxn::node_tx*> known;
        for(const jxq::DhtTxn::Queue* q : {&lookup.responders, &lookup.candidates})
            for(uint32_t i = 0; i < q->count; i++)
            {
                if(q->entries[i].id == lookup.dht.GetNodeId())
                    continue; // named by others, it never answers itself
                known.push_back(&q->entries[i]);
                _known_since.emplace(Key(q->entries[i].id, q->entries[i].address), now);
            }
        std::sort(known.begin(), known.end(),
                  [&](auto* a, auto* b) { return Closer(lookup.target, a->id, b->id); });
        uint32_t answered = 0;
        for(size_t i = 0; i < known.size(); i++)
        {
            const NodeKey key = Key(known[i]->id, known[i]->address);
            if(i && Key(known[i - 1]->id, known[i - 1]->address) == key)
                continue; // in both queues for a moment
            if(_answered.count(key))
            {
                if(++answered == K)
                    return true;
            }
            else if(now - _known_since[key] < TIMEOUT)
                return false; // still to answer, and closer than the k-th answer
        }
        return true; // nobody left to answer
    }
};
} // namespace dht_test
