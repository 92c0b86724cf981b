/*
 * Draws come from a counter that moves by a fixed odd step and is then mixed, so the seed alone
 * decides the sequence. Fill cuts those draws into bytes, and FillKey uses them only for a
 * generator not made by System.
 */
#include "qmx_net/src/seam/network_random.h"

#include "Nubo/core/os/objc_wrap.h"

#include <chrono>
#include <cstring>

namespace jxq
{
NetworkRandom NetworkRandom::System()
{
    uint64_t seed;
    if(!_objc_randomize(&seed, sizeof(seed)))
        seed = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    NetworkRandom r(seed);
    // Set even when the seed fell back to the clock, so keys never derive from that seed.
    r._system_keys = true;
    return r;
}

// SplitMix64: one atomic step of the state per draw, so threads never share a draw.
uint64_t NetworkRandom::Next64()
{
    uint64_t z = _state.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void NetworkRandom::Fill(void* out, uint32_t n)
{
    auto* p = static_cast<uint8_t*>(out);
    for(uint32_t i = 0; i < n; i += 8)
    {
        uint64_t draw = Next64();
        // The last draw may be used in part: for n = 10 the second copy takes 2 bytes and drops
        // the other 6.
        std::memcpy(p + i, &draw, n - i < 8 ? n - i : 8);
    }
}

bool NetworkRandom::FillKey(void* out, uint32_t n)
{
    if(_system_keys)
        return _objc_randomize(out, n);
    Fill(out, n);
    return true;
}
} // namespace jxq
