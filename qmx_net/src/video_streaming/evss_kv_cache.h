#pragma once
// jxq::EvssKVCache: a small key-value cache with time stamps and least-recently-used order. Each
// entry carries the wall-clock second it was last set or refreshed; one older than max_age is
// gone at the next look, and once capacity entries are held the least recently used one makes
// room for a new key. Dump writes the live entries as the lines of "evss_kv.data".
//
// Threads: none of its own and no lock; every user holds the lock that goes with its cache.
// On failure: nothing fails; a stale or missing key is answered as absent.
#include "qmx_net/src/seam/network_clock.h"

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

namespace jxq
{
class EvssKVCache
{
public:
    struct KeyValueData
    {
        std::string key;
        std::string value;
        uint64_t ts; // wall-clock seconds
    };

    // max_age in seconds, 0: never stale; capacity 0: unbounded. The clock must outlive the cache.
    EvssKVCache(NetworkClock& clock, uint64_t max_age, uint64_t capacity);

    // ts 0: now.
    void Set(const std::string& key, const std::string& value, uint64_t ts = 0);
    // Moves a live entry to the front; refresh also makes its time stamp now.
    bool Get(const std::string& key, std::string& out, bool refresh);
    // Neither moves nor refreshes a live entry.
    bool Exist(const std::string& key);
    // One line per live entry (no byte-order mark); stale entries are dropped on the way.
    void Dump(std::string& out);
    uint64_t Size() const { return _entries.size(); }

private:
    using Entries = std::list<KeyValueData>;

    NetworkClock& _clock;
    uint64_t _max_age;
    uint64_t _capacity;
    Entries _entries; // most recently used first
    std::unordered_map<std::string, Entries::iterator> _index;

    uint64_t _NowSeconds() const;
    // Past max_age, counted without sign, so a stamp in the future counts as stale.
    bool _IsStale(const KeyValueData& entry) const;
    void _Remove(std::unordered_map<std::string, Entries::iterator>::iterator found);
};

// The line of one entry: {"ts":<ts>,"k":<key as a JSON string>,"v":<value if an object, else {}>}.
std::string EvssKVLine(const EvssKVCache::KeyValueData& entry);
} // namespace jxq
