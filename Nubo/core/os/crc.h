#pragma once
// CRCs, folded with the processor's carry-less multiplication where it has one and table-driven
// otherwise, with the same values either way. Each continues from a previous value: 0 starts a
// fresh checksum, the result of an earlier call continues over more data.
// Threads: any, at once.
#include <cstdint>

namespace os
{
// CRC-32C (Castagnoli): the checksum of the multi-link tunnels.
uint32_t crc32c(const void* data, uint64_t len, uint32_t previous);
// CRC-32 of IEEE 802.3 with its result's four bytes in reverse order.
uint32_t crc32(const void* data, uint64_t len, uint32_t previous);
// The ECMA-182 polynomial, reflected, without inversion at either end: the system's common 64-bit
// fingerprint of data, keys and records.
uint64_t crc64(const void* data, uint64_t len, uint64_t previous);
} // namespace os
