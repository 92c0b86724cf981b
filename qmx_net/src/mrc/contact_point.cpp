/*
 * Turns a secret, an epoch and a subband into one 64-bit value whose low half, already
 * byte-swapped, is fed into the CRC that gives the high half. The result depends on the exact
 * order and memory layout of the inputs, so any change here makes both ends disagree.
 * GetContactPointByEpoch only picks the subband and leaves the rest to
 * GetContactPointByEpochWithSubband.
 */
#include "qmx_net/src/mrc/contact_point.h"

#include "Nubo/core/ext/ipp/primitives/byte_swap.h"
#include "Nubo/core/ext/ipp/primitives/crc32.h"

#include <ctime>

namespace jxq
{
namespace _details
{
std::atomic<uint32_t> __ContactPointSubbandCounter{uint32_t(std::time(nullptr))};
} // namespace _details

uint64_t GetContactPointByEpochWithSubband(const void* secret, uint32_t len, uint32_t epoch, uint32_t subband)
{
    const auto* s = static_cast<const uint8_t*>(secret);
    // A raw counter may be passed in: 6 becomes subband 2. With an odd length the extra byte
    // belongs to the second half.
    const uint32_t sb = subband % CONTACT_POINT_SUBBANDS, half = len / 2;
    uint32_t c1 = ext::ipp::Crc32(&epoch, sizeof(epoch), 0);
    c1 = ext::ipp::Crc32(s, half, c1);
    c1 = ext::ipp::Crc32(&sb, sizeof(sb), c1);
    c1 = ext::ipp::Crc32(&epoch, sizeof(epoch), c1);
    const uint32_t a = ext::ipp::SwapBytes(c1);
    uint32_t c2 = ext::ipp::Crc32(&a, sizeof(a), 0);
    c2 = ext::ipp::Crc32(&sb, sizeof(sb), c2);
    c2 = ext::ipp::Crc32(s + half, len - half, c2);
    c2 = ext::ipp::Crc32(&epoch, sizeof(epoch), c2);
    const uint64_t point = a | uint64_t(ext::ipp::SwapBytes(c2)) << 32;
    const uint32_t filler = epoch * epoch * (sb + 1);
    // Both replacements set a bit above the 32-bit filler and leave others clear, so they can be
    // neither 0 nor all ones, however the filler wraps.
    if(point == ~uint64_t(0))
        return uint64_t(0x11) << 56 | filler;
    if(point == 0)
        return uint64_t(1) << 60 | filler;
    return point;
}

uint64_t GetContactPointByEpoch(const void* secret, uint32_t len, uint32_t epoch)
{
    const uint32_t step = uint32_t(reinterpret_cast<uintptr_t>(secret)) >> 16;
    // The added 1 moves the counter on even when those address bits are 0.
    const uint32_t counter =
        _details::__ContactPointSubbandCounter.fetch_add(step + 1, std::memory_order_relaxed);
    return GetContactPointByEpochWithSubband(secret, len, epoch, counter);
}
} // namespace jxq
