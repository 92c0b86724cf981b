/*
 * Feeds data of any 64-bit length to zlib's crc32 in pieces, carrying the checksum along.
 */
#include "Nubo/core/ext/ipp/primitives/crc32.h"

#include <zlib.h>

namespace ext::ipp
{
uint32_t Crc32(const void* data, uint64_t len, uint32_t running)
{
    auto* p = static_cast<const Bytef*>(data);
    uLong crc = running;
    // zlib takes 32-bit lengths.
    while(len)
    {
        // 2.5 GiB goes as 1, 1 and 0.5 GiB.
        uInt piece = len > 0x40000000u ? 0x40000000u : uInt(len);
        crc = crc32(crc, p, piece);
        p += piece, len -= piece;
    }
    return uint32_t(crc);
}
} // namespace ext::ipp
