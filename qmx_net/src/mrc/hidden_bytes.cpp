/*
 * Holds a process-wide random mask and chooses where in it a holder's run of words starts. The
 * offset mixes the holder's address with the clock, so it varies between holders and over time.
 */
#include "qmx_net/src/mrc/hidden_bytes.h"

#include "qmx_net/src/mrc/mrc_random.h"

#include <chrono>

namespace jxq::_details
{
uint32_t __HiddenBytesMaskBytes[HIDDEN_BYTES_MASK_WORDS];

namespace
{
// Fills the mask when the library starts.
struct MaskFill
{
    MaskFill() { MrcRandomBytes(__HiddenBytesMaskBytes, sizeof(__HiddenBytesMaskBytes)); }
} g_mask_fill;
} // namespace

uint32_t _HiddenBytesOffset(const void* holder, uint32_t words, uint32_t avoid)
{
    uint64_t ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
    uint64_t x = uint64_t(reinterpret_cast<uintptr_t>(holder)) ^ (ms * 0x9E3779B97F4A7C15ull);
    x ^= x >> 31, x *= 0xBF58476D1CE4E5B9ull, x ^= x >> 29;
    // Counts the starts from which a whole run fits, so `words` must not exceed
    // HIDDEN_BYTES_MASK_WORDS.
    const uint32_t runs = HIDDEN_BYTES_MASK_WORDS - words + 1;
    uint32_t offset = uint32_t(x % runs);
    // Steps off the offset to avoid; the result differs from it as long as `words` is not a
    // multiple of `runs`.
    return offset == avoid ? (offset + words) % runs : offset;
}
} // namespace jxq::_details
