/*
 * Charges bytes to a token bucket per source, refilled from the time elapsed whenever it is
 * touched, so no timer is needed.
 */
#include "qmx_net/src/gdp/gdp_source_budget.h"

#include <algorithm>

namespace jxq
{
void GdpSourceBudget::_Refill(Bucket& b, int64_t now_ms) const
{
    if(b.tokens < 0) // new
        b.tokens = _settings.burst, b.last_ms = now_ms;
    // At the default rate 500 ms give back 1 MiB; a clock that steps back gives nothing.
    const double gained =
        double(std::max<int64_t>(0, now_ms - b.last_ms)) * _settings.bytes_per_second / 1000;
    b.tokens = std::min<double>(_settings.burst, b.tokens + gained);
    b.last_ms = now_ms;
}

bool GdpSourceBudget::Draw(const NetworkAddress& source, uint32_t bytes, int64_t now_ms)
{
    os::CriticalSection::Holder hold(_lock);
    auto it = _buckets.find(source);
    if(it == _buckets.end() && _buckets.size() < _settings.max_sources)
        it = _buckets.emplace(source, Bucket{-1, 0}).first;
    Bucket& b = it == _buckets.end() ? _shared : it->second;
    _Refill(b, now_ms);
    if(b.tokens < bytes)
        return false;
    b.tokens -= bytes;
    return true;
}

void GdpSourceBudget::Clean(int64_t now_ms)
{
    os::CriticalSection::Holder hold(_lock);
    for(auto it = _buckets.begin(); it != _buckets.end();)
    {
        _Refill(it->second, now_ms);
        // A full bucket behaves just like a new one, so erasing it loses nothing and frees a place
        // for another source.
        it = it->second.tokens >= _settings.burst ? _buckets.erase(it) : std::next(it);
    }
}
} // namespace jxq
