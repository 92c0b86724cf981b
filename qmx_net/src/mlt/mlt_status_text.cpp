/*
 * Renders status values through local character arrays that have no terminator, hence the explicit
 * lengths.
 */
#include "qmx_net/src/mlt/mlt_status_text.h"

#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/os/codec/encoding.h"

namespace jxq
{
rt::String BitmaskToString(uint64_t mask, uint8_t /*width*/)
{
    char text[10];
    for(uint32_t bit = 0; bit < 10; bit++)
        text[bit] = (mask >> bit) & 1 ? '*' : '?';
    return rt::String(rt::String_Ref(text, 10));
}

rt::String TunnelUidFingerprint(const sec::DataBlock<32, false>& uid)
{
    uint8_t digest[ext::ipp::SHA256_SIZE];
    ext::ipp::Sha256(uid.Bytes, 32, digest);
    char text[8];
    // Four digest bytes become eight hex digits, filling the array exactly.
    os::Base16Encode(text, digest, 4);
    return rt::String(rt::String_Ref(text, 8));
}

int64_t PercentOf(double part, double whole)
{
    if(whole == 0)
        return 0;
    // 1 of 3 gives 33.
    return int64_t(part * 100 / whole);
}
} // namespace jxq
