/*
 * Turns byte counts into smoothed bits per second. Both rate types take their first sample whole
 * and blend later ones in through EvssSmooth. EvssSendRate also keeps the previous count and time,
 * so a sample covers only the bytes added since the one before.
 */
#include "qmx_net/src/video_streaming/evss_rates.h"

namespace jxq
{
uint64_t EvssSmooth(float factor, uint64_t sample, uint64_t old)
{
    const float rest = 1.0f - factor;
    // Truncation stops small climbs: at factor 0.067 a steady sample of 14 leaves 0 at 0 (0.938),
    // while 15 gives 1.
    return uint64_t(factor * float(sample) + rest * float(old));
}

void EvssCoreRates::Update(uint64_t cloud_bytes, uint64_t peer_bytes, uint64_t secs)
{
    uint64_t a = cloud_bytes * 8 / secs;
    uint64_t b = peer_bytes * 8 / secs;
    uint64_t t = (cloud_bytes + peer_bytes) * 8 / secs;
    // True from one bit per second on: one byte in 8 seconds counts, in 9 it does not.
    bool active = (cloud_bytes + peer_bytes) * 8 >= secs;
    if(first)
    {
        if(!active)
            return;
        cdn = a;
        gdp = b;
        total = t;
        first = false;
    }
    else
    {
        cdn = EvssSmooth(FACTOR, a, cdn);
        gdp = EvssSmooth(FACTOR, b, gdp);
        total = EvssSmooth(FACTOR, t, total);
    }
    // While idle, total decays but last_active keeps its value.
    if(active)
        last_active = total;
}

void EvssSendRate::Update(uint64_t now_ms)
{
    if(_last_sample == 0)
    {
        _last_sample = now_ms;
        return;
    }
    uint64_t elapsed = now_ms - _last_sample;
    if(elapsed < 1000)
        return;
    uint64_t bytes = BytesSent();
    // Idle time before the first bytes moves the window on, so it does not dilute the first rate.
    if(bytes == 0 && _first)
    {
        _last_sample = now_ms;
        _prev_bytes = 0;
        return;
    }
    // After Clear the counter starts again below the last sample's count.
    uint64_t fresh = bytes >= _prev_bytes ? bytes - _prev_bytes : bytes;
    // The early return above keeps this divisor at least 1; 2500 ms divides by 2.
    uint64_t sample = bytes ? fresh * 8 / (elapsed / 1000) : 0;
    if(_first)
    {
        _rate = sample;
        _first = false;
    }
    else
        _rate = EvssSmooth(FACTOR, sample, _rate);
    if(sample > _max_rate)
        _max_rate = sample;
    _last_sample = now_ms;
    _prev_bytes = bytes;
}

void EvssSendRate::Clear()
{
    _first = true;
    _bytes_sent = 0;
    _rate = 0;
    _max_rate = 0;
}

void EvssSendRate::Reset()
{
    Clear();
    _prev_bytes = 0;
    _last_sample = 0;
}
} // namespace jxq
