#pragma once
// jxq::_details::MwcGenerator: the pair of 16-bit multiply-with-carry generators (multipliers 36969
// and 18000) behind new node identifiers and the rolling query token. Seeds at the generators'
// fixed points are moved by the same addend the cipher's initialisation vectors use, so no seed
// leaves the pair stuck. Threads: one owner at a time.
#include "Nubo/core/os/sec/cipher_init_vec.h"

#include <cstdint>

namespace jxq::_details
{
struct MwcGenerator
{
    uint32_t w = 0, z = 0;

    void Seed(uint32_t seed)
    {
        if(seed == 0 || seed == 0x464FFFFFu || seed * seed == 0x9068FFFFu)
            seed += sec::_details::CipherInitVec<16>::SEED_REPLACEMENT_OFFSET;
        z = seed;
        w = seed * seed;
    }
    uint32_t Next()
    {
        w = 36969u * (w & 0xFFFF) + (w >> 16);
        z = 18000u * (z & 0xFFFF) + (z >> 16);
        return (w << 16) + z;
    }
};

// 32 bits from the system's random source, so seeds can be neither predicted nor shared by two
// nodes started at the same moment.
uint32_t SystemRandomSeed();
} // namespace jxq::_details
