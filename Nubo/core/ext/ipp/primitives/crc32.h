#pragma once
// The ZIP checksum (CRC-32 of IEEE 802.3, reflected polynomial 0xEDB88320, inverted at both ends),
// the same value as zlib's crc32, which computes it here.
#include <cstdint>

namespace ext::ipp
{
// Continues the running checksum over the data; a running value of 0 starts a new one.
uint32_t Crc32(const void* data, uint64_t len, uint32_t running);
} // namespace ext::ipp
