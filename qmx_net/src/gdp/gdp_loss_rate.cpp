/*
 * Draws a number from 0 to 999 for a datagram and drops it when the number is below the rate, so
 * 50 drops about one in twenty.
 */
#include "qmx_net/src/gdp/gdp_loss_rate.h"

#include "qmx_net/src/seam/network_clock.h"

#include <mutex>

namespace jxq
{
namespace
{
class LossDraw
{
public:
    // Zero is replaced, since a state of 0 would yield 0 for ever.
    explicit LossDraw(uint32_t seed) : _z(seed ? seed : 1), _w(seed ? seed : 1) {}

    uint32_t Next()
    {
        std::lock_guard<std::mutex> hold(_lock);
        _z = 36969 * (_z & 65535) + (_z >> 16);
        _w = 18000 * (_w & 65535) + (_w >> 16);
        return ((_z << 16) + _w) % 1000;
    }

private:
    std::mutex _lock;
    uint32_t _z, _w;
};
} // namespace

bool GdpDropsReceived(NetworkClock& clock)
{
    const uint32_t rate = _GDP_LOSS_RATE_.load(std::memory_order_relaxed);
    if(rate == 0)
        return false;
    static LossDraw draw(uint32_t(clock.MonotonicMs()));
    return draw.Next() < rate;
}
} // namespace jxq
