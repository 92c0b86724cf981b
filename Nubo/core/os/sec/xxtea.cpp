/*
 * Enciphers a block in place, mixing each word with its two neighbours, the key and a running sum;
 * the block wraps round at its ends. Decoding walks cycles and words backwards, so each step sees
 * the neighbours that encoding saw.
 */
#include "Nubo/core/os/sec/xxtea.h"

namespace os
{
namespace
{
constexpr uint32_t DELTA = 0x9E3779B9u;

uint32_t Mix(uint32_t y, uint32_t z, uint32_t sum, uint32_t p, uint32_t e, const uint32_t key[4])
{
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
}

// Integer division: 2 words take 32 cycles, 53 or more take 6.
uint32_t Cycles(uint32_t n) { return 6 + 52 / n; }
} // namespace

void xxtea_encode(const uint32_t key[4], uint32_t* v, uint32_t size_bytes)
{
    uint32_t n = size_bytes / 4;
    if(n < 2)
        return;
    uint32_t sum = 0, z = v[n - 1];
    for(uint32_t cycle = Cycles(n); cycle > 0; cycle--)
    {
        sum += DELTA;
        uint32_t e = (sum >> 2) & 3;
        for(uint32_t p = 0; p < n; p++)
        {
            uint32_t y = v[p + 1 < n ? p + 1 : 0];
            z = v[p] += Mix(y, z, sum, p, e, key);
        }
    }
}

void xxtea_decode(const uint32_t key[4], uint32_t* v, uint32_t size_bytes)
{
    uint32_t n = size_bytes / 4;
    if(n < 2)
        return;
    uint32_t cycles = Cycles(n);
    // The product wraps modulo 2^32, just as the repeated addition in encoding does.
    uint32_t sum = cycles * DELTA, y = v[0];
    for(; cycles > 0; cycles--)
    {
        uint32_t e = (sum >> 2) & 3;
        for(uint32_t p = n; p-- > 0;)
        {
            uint32_t z = v[p > 0 ? p - 1 : n - 1];
            y = v[p] -= Mix(y, z, sum, p, e, key);
        }
        sum -= DELTA;
    }
}
} // namespace os
