#pragma once
// The one order of the replicated store's 32-byte values (store keys and blob ids): eight
// unsigned 32-bit little-endian words compared from the first, as sec::DataBlock<32> orders.
// osn::HashValue is a blob id, the SHA-256 of a value blob. Both are plain bytes without
// alignment, so they sit at any offset of a stored or sent record.
//
// Threads: values.
// On failure: nothing fails.
#include <cstdint>
#include <cstring>

namespace osn
{
constexpr uint32_t DKVS_BLOCK_SIZE = 32;

// Negative, zero or positive as a is before, equal to or after b.
inline int CompareDkvsBlocks(const uint8_t* a, const uint8_t* b)
{
    for(uint32_t i = 0; i < DKVS_BLOCK_SIZE; i += 4)
    {
        uint32_t x, y;
        std::memcpy(&x, a + i, 4);
        std::memcpy(&y, b + i, 4);
        if(x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}
inline bool IsDkvsBlockAll(const uint8_t* a, uint8_t byte)
{
    for(uint32_t i = 0; i < DKVS_BLOCK_SIZE; i++)
        if(a[i] != byte)
            return false;
    return true;
}

struct HashValue
{
    uint8_t Bytes[DKVS_BLOCK_SIZE];

    bool operator==(const HashValue& x) const { return std::memcmp(Bytes, x.Bytes, DKVS_BLOCK_SIZE) == 0; }
    bool operator!=(const HashValue& x) const { return !(*this == x); }
    bool operator<(const HashValue& x) const { return CompareDkvsBlocks(Bytes, x.Bytes) < 0; }
    bool IsZero() const { return IsDkvsBlockAll(Bytes, 0); }
};
static_assert(sizeof(HashValue) == 32 && alignof(HashValue) == 1);
} // namespace osn
