#pragma once
// CRCs, folded with the processor's carry-less multiplication where it has one and table-driven
// otherwise, with the same values either way. Each continues from a previous value: 0 starts a
// fresh checksum, the result of an earlier call continues over more data.
// Threads: any, at once.
#include <cstdint>
#include <cstring>

namespace os
{
namespace _details
{
// True once the program has loaded on a processor with the CRC-32C instruction. It reads false
// before that, which sends a checksum taken by a static initialiser the long way, to the same value.
extern const bool CRC32C_INSTRUCTION;
uint32_t Crc32cOutOfLine(const void* data, uint64_t len, uint32_t previous);
// From here on folding beats the instruction, even in three chains.
constexpr uint64_t CRC32C_FOLD_MINIMUM = 1024;
// CRC-32C steps over the bytes with the processor's CRC-32C instruction, from and to the running
// (inverted) value; only where CRC32C_INSTRUCTION is true.
uint32_t Crc32cInstructionSteps(const uint8_t* data, uint64_t len, uint32_t running);

#if defined(__x86_64__)
// The instruction over short inputs (packets), written inline in the caller: a call costs as much
// as the work there. Written in assembly so that callers need not be compiled for the instruction.
inline uint32_t Crc32cInline(const uint8_t* p, uint64_t len, uint32_t running)
{
    uint64_t v = running;
    for(; len >= 8; p += 8, len -= 8)
    {
        uint64_t word;
        std::memcpy(&word, p, 8);
        asm("crc32q %1, %0" : "+r"(v) : "rm"(word));
    }
    auto v32 = uint32_t(v);
    for(; len; p++, len--)
        asm("crc32b %1, %0" : "+r"(v32) : "rm"(*p));
    return v32;
}
#endif
} // namespace _details

// CRC-32C (Castagnoli): the checksum of the multi-link tunnels.
inline uint32_t crc32c(const void* data, uint64_t len, uint32_t previous)
{
#if defined(__x86_64__)
    if(_details::CRC32C_INSTRUCTION && len < _details::CRC32C_FOLD_MINIMUM)
        return len < 128
                   ? ~_details::Crc32cInline(static_cast<const uint8_t*>(data), len, ~previous)
                   : ~_details::Crc32cInstructionSteps(static_cast<const uint8_t*>(data), len, ~previous);
#endif
    return _details::Crc32cOutOfLine(data, len, previous);
}
// CRC-32 of IEEE 802.3 with its result's four bytes in reverse order.
uint32_t crc32(const void* data, uint64_t len, uint32_t previous);
// The ECMA-182 polynomial, reflected, without inversion at either end: the system's common 64-bit
// fingerprint of data, keys and records.
uint64_t crc64(const void* data, uint64_t len, uint64_t previous);
} // namespace os
