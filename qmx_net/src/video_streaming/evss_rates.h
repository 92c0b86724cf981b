#pragma once
// The smoothed rates of the video server: jxq::EvssCoreRates, how fast one network core's gossip
// layer receives data from the cloud and, for the file exchange, from peers; and
// jxq::EvssSendRate, how fast one server sends video to its players. Both take a sample at most
// once a second and move towards it by a small factor, in single precision.
//
// Threads: EvssSendRate::AddBytes may be called from any thread at once; everything else is for
// one thread at a time (the holder of the manager's lock).
// On failure: nothing fails.
#include <atomic>
#include <cstdint>

namespace jxq
{
// The new value weighed by factor against the old one, in single precision, truncated.
uint64_t EvssSmooth(float factor, uint64_t sample, uint64_t old);

struct EvssCoreRates
{
    static constexpr float FACTOR = 0.011f;

    bool first = true; // until the first rates are taken
    uint64_t cdn = 0;  // bits per second, each
    uint64_t gdp = 0;
    uint64_t total = 0;
    uint64_t last_active = 0; // total when there last was traffic

    // The bytes counted over secs whole seconds (secs > 0).
    void Update(uint64_t cloud_bytes, uint64_t peer_bytes, uint64_t secs);
};

class EvssSendRate
{
public:
    static constexpr float FACTOR = 0.067f;

    void AddBytes(uint64_t bytes) { _bytes_sent.fetch_add(bytes, std::memory_order_relaxed); }
    // One sample at wall-clock now_ms.
    void Update(uint64_t now_ms);
    // first set; bytes sent, rate and maximum 0.
    void Clear();
    // All of it as new.
    void Reset();

    uint64_t BytesSent() const { return _bytes_sent.load(std::memory_order_relaxed); }
    uint64_t Rate() const { return _rate.load(std::memory_order_relaxed); }
    uint64_t MaxRate() const { return _max_rate.load(std::memory_order_relaxed); }

private:
    // Atomics, as the state report reads them while the tick writes.
    bool _first = true;
    std::atomic<uint64_t> _bytes_sent{0};
    std::atomic<uint64_t> _rate{0}; // bits per second
    std::atomic<uint64_t> _max_rate{0};
    uint64_t _prev_bytes = 0;
    uint64_t _last_sample = 0; // wall-clock ms, 0 before the first
};
} // namespace jxq
