#pragma once
// Folding of a reflected CRC with carry-less multiplication: the bulk of the data is folded 16
// bytes at a time into one 128-bit remainder that is congruent to it modulo the polynomial, and the
// table code finishes with that remainder and the last bytes. Same values as one table step per
// byte, only many bytes at once.
#include <cstdint>

namespace os::_details
{
// The two multipliers that move a 128-bit block forward over `distance` bits: x^(distance+63)
// and x^(distance-1) modulo the polynomial, bit-reflected into 64-bit operands (the extra 63 and
// -1 make up for the carry-less product of reflected operands coming out one bit high).
struct FoldKey
{
    uint64_t low_half, high_half;
};

// Multipliers of one polynomial of `width` bits, given reflected without its top term.
struct FoldKeys
{
    FoldKey by_16, by_32, by_48, by_64, by_256; // bytes moved forward

    static constexpr FoldKeys For(uint64_t reflected_polynomial, unsigned width)
    {
        return {Key(reflected_polynomial, width, 128), Key(reflected_polynomial, width, 256),
                Key(reflected_polynomial, width, 384), Key(reflected_polynomial, width, 512),
                Key(reflected_polynomial, width, 2048)};
    }

    // For a 64-bit polynomial: the low 64 bits of x^128 divided by the polynomial (its top bit,
    // x^64, is always set), bit-reflected: the quotient estimate of a Barrett reduction.
    static constexpr uint64_t BarrettQuotient(uint64_t reflected_polynomial)
    {
        uint64_t plain = 0; // the polynomial without its x^64 term
        for(unsigned i = 0; i < 64; i++)
            plain |= ((reflected_polynomial >> i) & 1) << (63 - i);
        // Long division of x^128: the running remainder's degree-63 to 0 part, one quotient bit
        // for each of x^63 to x^0 after the leading x^64.
        uint64_t remainder = plain, quotient = 0;
        for(int bit = 63; bit >= 0; bit--)
        {
            bool top = remainder >> 63;
            remainder <<= 1;
            if(top)
                remainder ^= plain, quotient |= 1ull << bit;
        }
        return Operand(quotient, 64);
    }

private:
    // x^power modulo the polynomial, in plain (not reflected) bit order.
    static constexpr uint64_t PowerMod(uint64_t reflected_polynomial, unsigned width, unsigned power)
    {
        uint64_t plain = 0;
        for(unsigned i = 0; i < width; i++)
            plain |= ((reflected_polynomial >> i) & 1) << (width - 1 - i);
        uint64_t top = 1ull << (width - 1), r = 1;
        for(unsigned i = 0; i < power; i++)
        {
            bool carry = r & top;
            r = (r << 1) & (top | (top - 1));
            if(carry)
                r ^= plain;
        }
        return r;
    }
    static constexpr uint64_t Operand(uint64_t plain, unsigned width)
    {
        uint64_t reflected = 0;
        for(unsigned j = 0; j < width; j++)
            reflected |= ((plain >> j) & 1) << (63 - j);
        return reflected;
    }
    static constexpr FoldKey Key(uint64_t reflected_polynomial, unsigned width, unsigned distance)
    {
        return {Operand(PowerMod(reflected_polynomial, width, distance + 63), width),
                Operand(PowerMod(reflected_polynomial, width, distance - 1), width)};
    }
};

// The ways a CRC can be computed here; each gives the same values.
enum class CrcKernel
{
    TABLE,   // one table lookup per byte, eight at a time: any processor
    CLMUL,   // 128-bit carry-less multiplication (PCLMULQDQ), and the CRC-32C instruction (SSE4.2)
    CLMUL512 // four 128-bit lanes at once (AVX-512 with VPCLMULQDQ), from 64 bytes on
};

bool CrcKernelAvailable(CrcKernel kernel);

// The fastest kernel this processor has, chosen while the program loads; until then (a checksum
// taken by another static initialiser) it reads TABLE, which gives the same values.
extern const CrcKernel FASTEST_CRC_KERNEL;
inline CrcKernel FastestCrcKernel() { return FASTEST_CRC_KERNEL; }

// Folds blocks * 16 bytes (at least MinimumFoldBlocks) from data, the running value XORed into
// their first bytes, into the 16 bytes of a remainder congruent to them. Only for a kernel that
// folds and is available.
inline unsigned MinimumFoldBlocks(CrcKernel kernel) { return kernel == CrcKernel::CLMUL512 ? 4 : 1; }
void FoldBlocks(CrcKernel kernel, const FoldKeys& keys, const uint8_t* data, uint64_t blocks,
                uint64_t running, uint8_t remainder[16]);

// The same blocks folded, then the 64-bit CRC of their remainder from a zero value (what the
// table steps would give) by carry-less multiplication: the first eight bytes are moved forward
// over the last eight, and the 128-bit result is reduced by Barrett's method.
uint64_t FoldBlocks64(CrcKernel kernel, const FoldKeys& keys, uint64_t quotient,
                      uint64_t reflected_polynomial, const uint8_t* data, uint64_t blocks, uint64_t running);

// The checksums of crc.h through one given kernel, for comparing kernels.
uint32_t Crc32cWith(CrcKernel kernel, const void* data, uint64_t len, uint32_t previous);
// The ZIP CRC-32 (zlib's value, not byte-swapped as crc32 gives it).
uint32_t Crc32With(CrcKernel kernel, const void* data, uint64_t len, uint32_t previous);
uint64_t Crc64With(CrcKernel kernel, const void* data, uint64_t len, uint64_t previous);
} // namespace os::_details
