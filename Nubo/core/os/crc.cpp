#include "Nubo/core/os/crc.h"

#include "Nubo/core/ext/ipp/primitives/byte_swap.h"
#include "Nubo/core/os/crc_folding.h"

#include <cstring>

namespace os
{
namespace
{
// Table 0: entry i is i shifted right eight times, the polynomial XORed in after each shift that
// drops a 1 bit. Table k advances table k-1 by one more zero byte, so that eight bytes are taken
// with eight lookups in one step (still one lookup per byte, without a chain of dependent ones).
template <typename T> struct CrcTables
{
    T entry[8][256];
    constexpr explicit CrcTables(T polynomial) : entry()
    {
        for(unsigned i = 0; i < 256; i++)
        {
            T v = T(i);
            for(int bit = 0; bit < 8; bit++)
                v = (v & 1) ? (v >> 1) ^ polynomial : v >> 1;
            entry[0][i] = v;
        }
        for(unsigned k = 1; k < 8; k++)
            for(unsigned i = 0; i < 256; i++)
                entry[k][i] = (entry[k - 1][i] >> 8) ^ entry[0][entry[k - 1][i] & 0xFF];
    }
};

// Built at compile time, so there is nothing to initialise on first use and nothing to race on.
constexpr uint32_t CRC32C_POLYNOMIAL = 0x82F63B78u;
constexpr uint32_t CRC32_POLYNOMIAL = 0xEDB88320u;
constexpr uint64_t CRC64_POLYNOMIAL = 0xC96C5795D7870F42ull;
constexpr CrcTables<uint32_t> CRC32C_TABLES(CRC32C_POLYNOMIAL);
constexpr CrcTables<uint32_t> CRC32_TABLES(CRC32_POLYNOMIAL);
constexpr CrcTables<uint64_t> CRC64_TABLES(CRC64_POLYNOMIAL);
constexpr _details::FoldKeys CRC32C_KEYS = _details::FoldKeys::For(CRC32C_POLYNOMIAL, 32);
constexpr _details::FoldKeys CRC32_KEYS = _details::FoldKeys::For(CRC32_POLYNOMIAL, 32);
constexpr _details::FoldKeys CRC64_KEYS = _details::FoldKeys::For(CRC64_POLYNOMIAL, 64);
constexpr uint64_t CRC64_QUOTIENT = _details::FoldKeys::BarrettQuotient(CRC64_POLYNOMIAL);

template <typename T> T Update(const CrcTables<T>& t, const void* data, uint64_t len, T v)
{
    auto* p = static_cast<const uint8_t*>(data);
    for(; len >= 8; p += 8, len -= 8)
    {
        uint64_t x;
        std::memcpy(&x, p, 8); // little-endian, as the whole framework
        x ^= v;
        v = t.entry[7][x & 0xFF] ^ t.entry[6][(x >> 8) & 0xFF] ^ t.entry[5][(x >> 16) & 0xFF] ^
            t.entry[4][(x >> 24) & 0xFF] ^ t.entry[3][(x >> 32) & 0xFF] ^ t.entry[2][(x >> 40) & 0xFF] ^
            t.entry[1][(x >> 48) & 0xFF] ^ t.entry[0][x >> 56];
    }
    for(; len; p++, len--)
        v = t.entry[0][(v ^ *p) & 0xFF] ^ (v >> 8);
    return v;
}

// The bytes that are not folded, one table step per byte.
template <typename T> struct TableSteps
{
    const CrcTables<T>& tables;
    T operator()(const uint8_t* p, uint64_t len, T v) const { return Update(tables, p, len, v); }
};

// The same for CRC-32C through the processor's instruction, eight bytes per step, where it has one.
struct Crc32cSteps
{
    bool instruction;
    uint32_t operator()(const uint8_t* p, uint64_t len, uint32_t v) const
    {
        return instruction ? _details::Crc32cInstructionSteps(p, len, v) : Update(CRC32C_TABLES, p, len, v);
    }
};

// Folds the blocks of a 32-bit CRC; the remainder's CRC from a zero value is that of the blocks.
template <typename STEPS> struct Fold32
{
    const _details::FoldKeys& keys;
    STEPS steps;
    uint32_t operator()(_details::CrcKernel kernel, const uint8_t* blocks, uint64_t count,
                        uint32_t running) const
    {
        uint8_t remainder[16];
        _details::FoldBlocks(kernel, keys, blocks, count, running, remainder);
        return steps(remainder, 16, 0);
    }
};

// The whole 16-byte blocks are folded, fold(kernel, blocks, count, running) giving their CRC, and
// the steps take the bytes after the last block. Inputs too short to fold go to the steps alone.
template <typename T, typename STEPS, typename FOLD>
T Compute(_details::CrcKernel kernel, STEPS steps, FOLD fold, const void* data, uint64_t len, T v)
{
    using _details::CrcKernel;
    auto* p = static_cast<const uint8_t*>(data);
    uint64_t blocks = len / 16;
    if(kernel == CrcKernel::CLMUL512 && blocks < _details::MinimumFoldBlocks(kernel))
        kernel = CrcKernel::CLMUL;
    if(kernel == CrcKernel::TABLE || blocks < _details::MinimumFoldBlocks(kernel))
        return steps(p, len, v);
    T folded = fold(kernel, p, blocks, v);
    return len % 16 ? steps(p + 16 * blocks, len % 16, folded) : folded;
}
} // namespace

namespace _details
{
uint32_t Crc32cWith(CrcKernel kernel, const void* data, uint64_t len, uint32_t previous)
{
    // Every processor that folds has the CRC-32C instruction too, and below about 1 KiB the
    // instruction alone, in three chains, is faster than folding.
    Crc32cSteps steps{kernel != CrcKernel::TABLE};
    if(steps.instruction && len < CRC32C_FOLD_MINIMUM)
        return ~Crc32cInstructionSteps(static_cast<const uint8_t*>(data), len, ~previous);
    return ~Compute(kernel, steps, Fold32<Crc32cSteps>{CRC32C_KEYS, steps}, data, len, ~previous);
}

uint32_t Crc32With(CrcKernel kernel, const void* data, uint64_t len, uint32_t previous)
{
    TableSteps<uint32_t> steps{CRC32_TABLES};
    return ~Compute(kernel, steps, Fold32<TableSteps<uint32_t>>{CRC32_KEYS, steps}, data, len, ~previous);
}

uint64_t Crc64With(CrcKernel kernel, const void* data, uint64_t len, uint64_t previous)
{
    auto fold = [](CrcKernel k, const uint8_t* blocks, uint64_t count, uint64_t running)
    { return FoldBlocks64(k, CRC64_KEYS, CRC64_QUOTIENT, CRC64_POLYNOMIAL, blocks, count, running); };
    return Compute(kernel, TableSteps<uint64_t>{CRC64_TABLES}, fold, data, len, previous);
}
} // namespace _details

uint32_t _details::Crc32cOutOfLine(const void* data, uint64_t len, uint32_t previous)
{
    return Crc32cWith(FastestCrcKernel(), data, len, previous);
}

// The ZIP checksum, byte-swapped on the way in and out.
uint32_t crc32(const void* data, uint64_t len, uint32_t previous)
{
    return ext::ipp::SwapBytes(
        _details::Crc32With(_details::FastestCrcKernel(), data, len, ext::ipp::SwapBytes(previous)));
}

uint64_t crc64(const void* data, uint64_t len, uint64_t previous)
{
    return _details::Crc64With(_details::FastestCrcKernel(), data, len, previous);
}
} // namespace os
