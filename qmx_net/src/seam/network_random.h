#pragma once
// jxq::NetworkRandom: the pseudo-random draws of the network library (port picks, tokens, probe
// bytes) and its keys. A generator made from a seed repeats its draws and keys for that seed, so
// one seed gives one trace on the test fabric; the system's generator is seeded from the kernel's
// random source and takes keys from that source.
//
// Threads: Next and Fill may be called from any thread; each draw is taken whole.
// On failure: FillKey answers false when the kernel's source fails (the system's generator only).
#include <atomic>
#include <cstdint>

namespace jxq
{
class NetworkRandom
{
public:
    explicit NetworkRandom(uint64_t seed) : _state(seed) {}
    static NetworkRandom System();
    NetworkRandom(const NetworkRandom& other) : _state(other._state.load()), _system_keys(other._system_keys)
    {
    }

    uint32_t Next() { return uint32_t(Next64() >> 32); }
    uint64_t Next64();
    void Fill(void* out, uint32_t n);
    // Bytes for a key: from the kernel for the system's generator, else from the draws.
    bool FillKey(void* out, uint32_t n);

private:
    std::atomic<uint64_t> _state;
    bool _system_keys = false;
};
} // namespace jxq
