// MLT_Tunnel: round-trip estimate and congestion window.
#include "qmx_net/src/mlt/mlt_tunnel.h"

#include <algorithm>

namespace jxq
{
namespace
{
constexpr uint32_t RTO_MIN = 100, RTO_MAX = 60000;
constexpr uint64_t LOSS_REACTION_INTERVAL_MS = 1000;
constexpr uint64_t DELAY_CUT_INTERVAL_MS = 100;
constexpr uint32_t HEAVY_LOSS = 501; // in 1/10000
constexpr uint32_t SLOW_GROWTH_WINDOW = 32;
} // namespace

void MLT_Tunnel::_UpdateRTT(uint32_t rtt)
{
    // Zero is refused as a sample because _srtt == 0 means that no estimate exists yet.
    if(rtt == 0)
        return;
    if(_srtt == 0)
        _srtt = rtt, _rtt_deviation = rtt / 2;
    else
    {
        // The difference is taken against the old average, so _srtt must be updated last. With
        // _srtt 100, deviation 50 and a sample of 170, the deviation becomes 55, the average 110
        // and the timeout 110 + 4 * 55 = 330.
        uint32_t diff = rtt > _srtt ? rtt - _srtt : _srtt - rtt;
        _rtt_deviation = (3 * _rtt_deviation + diff) / 4;
        _srtt = (rtt + 6 * _srtt) / 7;
    }
    _rto = std::clamp(_srtt + 4 * _rtt_deviation, RTO_MIN, RTO_MAX);
}

void MLT_Tunnel::_CalcCongestionWindow(uint32_t acked, PacketLostStatus lost)
{
    if(acked == 0 && lost == PLS_NONE)
        return;
    uint64_t now = _Now();
    uint32_t& window = _congestion_window;
    if(lost != PLS_NONE && now > _last_window_change + LOSS_REACTION_INTERVAL_MS)
    {
        _acked_counter = 0;
        _last_window_change = now;
        uint64_t second = now / 1000;
        uint64_t losses = _lost_ring.SumSince(second - 1), acks = _acked_ring.SumSince(second - 1);
        // Share of losses in 1/10000: 6 lost against 94 acknowledged gives 600, which counts as
        // heavy. The ack check adds only timeouts to _lost_ring, not fast losses.
        uint64_t rate = losses + acks ? losses * 10000 / (losses + acks) : 0;
        if(lost == PLS_TIMEOUT && rate >= HEAVY_LOSS)
        {
            if(_in_flight == 0 && window >= 3)
                window = std::max(2u, window * 2 / 3);
            else
                _recovery = true, window = 2;
        }
        else
        {
            // Remembered before the cut as the level at which a later recovery stops. A window of
            // 30 becomes 16.
            _saved_window = window;
            window = window / 2 + 1;
            _recovery = false;
        }
        return;
    }
    if(acked == 0)
        return;
    if(!_recovery)
        _acked_counter += acked;
    uint32_t least = _GetLast10MinMinimalRTT();
    // Round-trip time above the recent minimum is taken as queueing on the path.
    uint32_t delay = least < _srtt ? _srtt - least : 0;

    if(_recovery)
    {
        // Recovery grows the window by one for each acknowledged packet, until it would pass
        // _saved_window or the delay comes close to the threshold.
        uint32_t target = std::min(window + acked, WINDOW_SLOTS);
        if(target > _saved_window)
            _recovery = false;
        else if(delay > 0.9 * DELAY_THRESHOLD_MS)
            _recovery = false, _saved_window = window;
        else
            window = target;
    }
    else if(lost != PLS_NONE)
        return;
    else if(delay > DELAY_THRESHOLD_MS)
    {
        if(now < _last_window_change + DELAY_CUT_INTERVAL_MS)
            return;
        _last_window_change = now;
        // The cut grows with the excess delay but takes at most half the window. For a window of
        // 20, a delay of 1.5 thresholds gives 1 - 10 = -9, so 11; three thresholds give -39,
        // limited to -10.
        float change = 1.0f - (float(delay) / float(DELAY_THRESHOLD_MS) - 1.0f) * float(window);
        int64_t step = std::max<int64_t>(-int64_t(window / 2), int64_t(change));
        int64_t result = int64_t(window) + step;
        if(result <= 1)
            window = 2, _recovery = true;
        else
            window = uint32_t(result);
        _acked_counter = 0;
    }
    else if(window <= SLOW_GROWTH_WINDOW ? _acked_counter >= 4ull * window : _acked_counter >= window)
    {
        // Up to SLOW_GROWTH_WINDOW, one step takes four windows of acknowledgements: 40 at window
        // 10. Above it one window is enough.
        _acked_counter = 0;
        window++;
    }
    // Send records are indexed by serial modulo WINDOW_SLOTS, so a larger window would let two
    // unsettled packets share a record.
    window = std::min(window, WINDOW_SLOTS);
}
} // namespace jxq
