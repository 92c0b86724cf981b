#pragma once
// sec::dword_op<W>: comparison and mixing of values of W 32-bit words. Words compare as unsigned
// numbers from the first on, so the order of two values is not the order of their bytes.
//
// Threads: pure functions over the caller's words.
// On failure: none; the caller provides W words behind every pointer.
#include <cstdint>

namespace sec
{
template <uint32_t W> struct dword_op
{
    static bool equ(const uint32_t* a, const uint32_t* b)
    {
        for(uint32_t i = 0; i < W; i++)
            if(a[i] != b[i])
                return false;
        return true;
    }
    static bool equ(const uint32_t* a, uint32_t value)
    {
        for(uint32_t i = 0; i < W; i++)
            if(a[i] != value)
                return false;
        return true;
    }
    static bool not_equ(const uint32_t* a, const uint32_t* b) { return !equ(a, b); }
    static int cmp(const uint32_t* a, const uint32_t* b)
    {
        for(uint32_t i = 0; i < W; i++)
            if(a[i] != b[i])
                return a[i] > b[i] ? 1 : -1;
        return 0;
    }
    static void xor_to(uint32_t* target, const uint32_t* source)
    {
        for(uint32_t i = 0; i < W; i++)
            target[i] ^= source[i];
    }
    static uint32_t diff_count(const uint32_t* a, const uint32_t* b)
    {
        uint32_t n = 0;
        for(uint32_t i = 0; i < W; i++)
            n += a[i] != b[i];
        return n;
    }
};
} // namespace sec
