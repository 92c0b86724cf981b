#pragma once
// sec::_details::CipherInitVec<16>: the 16-byte initialisation vector of the system's block-cipher
// operations, derived from a 32-bit seed by a pair of multiply-with-carry generators (George
// Marsaglia's), so both sides derive the same vector from the same seed.
//
// Threads: a value; nothing shared.
// On failure: none; every seed gives a vector (the few that would stall the generators are moved).
#include <cstdint>

namespace sec::_details
{
template <uint32_t SIZE> struct CipherInitVec;

template <> struct CipherInitVec<16>
{
    // Moves a seed off the generators' fixed points; the same value on every node.
    static constexpr uint32_t SEED_REPLACEMENT_OFFSET = 0x2545F491u;

    uint32_t DWords[4];

    void Init(uint32_t seed)
    {
        if(seed == 0 || seed == 0x464FFFFFu || seed * seed == 0x9068FFFFu)
            seed += SEED_REPLACEMENT_OFFSET;
        uint32_t w = seed, z = seed * seed;
        for(uint32_t& word : DWords)
        {
            z = 36969u * (z & 0xFFFF) + (z >> 16);
            w = 18000u * (w & 0xFFFF) + (w >> 16);
            word = (z << 16) + w;
        }
    }
};
} // namespace sec::_details
