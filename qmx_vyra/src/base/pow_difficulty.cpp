/*
 * Replaces a start of 0 with a random 64-bit one, then leaves the search to the base class; each
 * thread seeds its own generator once.
 */
#include "qmx_vyra/src/base/pow_difficulty.h"

#include "qmx_net/src/dht/mwc_generator.h"

namespace osn
{
namespace
{
uint64_t _RandomStart()
{
    thread_local jxq::_details::MwcGenerator generator = []
    {
        jxq::_details::MwcGenerator g;
        g.Seed(jxq::_details::SystemRandomSeed());
        return g;
    }();
    // Drawn in its own statement because the operands of | have no fixed evaluation order.
    const uint64_t high = generator.Next();
    return (high << 32) | generator.Next();
}
} // namespace

uint64_t PowDifficulty::SearchNonce(uint8_t buffer[BUFFER_SIZE], uint64_t start) const
{
    return MrcPowDifficulty::SearchNonce(buffer, start ? start : _RandomStart());
}
} // namespace osn
