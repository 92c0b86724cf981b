/*
 * Seeds a generator with the CRC-64 of the key, fills a table on the stack from it and XORs the
 * buffer in place. The table is rebuilt on each call, so no state is shared between calls.
 */
#include "qmx_vyra/src/base/zobrist_obfuscate.h"

#include "Nubo/core/os/crc.h"

namespace osn
{
namespace
{
constexpr size_t TABLE_SIZE = 256;

// SplitMix64: one well-mixed word per step from a seed.
uint64_t NextWord(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
} // namespace

void ZobristObfuscate(void* buffer, size_t length, const void* key, size_t key_length)
{
    uint64_t table[TABLE_SIZE];
    uint64_t state = key_length ? os::crc64(key, key_length, 0) : 0;
    for(uint64_t& word : table)
        word = NextWord(state);
    uint8_t* p = static_cast<uint8_t*>(buffer);
    const uint8_t* k = static_cast<const uint8_t*>(key);
    for(size_t i = 0; i < length; i++)
    {
        const uint8_t key_byte = key_length ? k[i % key_length] : 0;
        // At position 10 with key byte 250, entry 260 % 256 = 4 is shifted right by 16.
        p[i] ^= uint8_t(table[(i + key_byte) % TABLE_SIZE] >> (i % 8 * 8));
    }
}
} // namespace osn
