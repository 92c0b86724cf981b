/*
 * Drives the catch-up as a state machine that advances only through Try. The background pass and
 * Restart call Try, and so does OnHashList after an answer has moved the cursor, which makes each
 * useful answer trigger the next query. The cursor, the lower bound and the exhausted flag carry
 * the walk between calls.
 */
#include "qmx_net/src/mrc/mrc_fast_sync.h"

#include <algorithm>

namespace jxq
{
namespace
{
constexpr int64_t H = MrcSwarmHours::HOUR_MS;
constexpr int64_t HOUR_S = H / 1000;
} // namespace

void MrcFastSync::Reset()
{
    _state = NOT_STARTED;
    _running = true;
    _cursor = _lower_bound = _last_attempt = _queried_cursor = 0;
    _exhausted = false;
    _peers.Clear();
}

bool MrcFastSync::Try(bool force)
{
    const int64_t now = _side.GetNow();
    // A refused attempt changes nothing, so a cursor moved by OnHashList waits for the next
    // attempt that gets through.
    if(now - _last_attempt < (force ? FORCED_SPACING_MS : SPACING_MS))
        return false;
    _last_attempt = now;
    if(_cursor == 0)
    {
        _cursor = now;
        _lower_bound = std::max(now - WINDOW_MS, _side.GetNewestTime());
    }
    switch(_state)
    {
    case NOT_STARTED:
        if(_side.HasCloud())
        {
            _AskTheCloud();
            _state = WAITING_FOR_CLOUD;
            return true;
        }
        _state = WALKING;
        break;
    case WAITING_FOR_CLOUD:
        if(!_side.IsCloudDone())
            return true;
        _side.SaveCloudFlags();
        _lower_bound = now - WINDOW_MS;
        _state = WALKING;
        break;
    case WALKING:
        if(!_running)
            return true;
        // A forced attempt ignores exhaustion and queries again; only an unforced one may end the
        // walk that way.
        if(_cursor < _lower_bound || (!force && _exhausted && _cursor == _queried_cursor))
        {
            _running = false;
            return true;
        }
        break;
    }
    _WalkStep();
    return true;
}

// From the lower bound up to the cursor's hour, then every run of incomplete hours below it.
void MrcFastSync::_AskTheCloud()
{
    // Rounded down to the hour, so the hour still under way is left to the walk.
    const int64_t cursor_hour = _cursor / H * HOUR_S;
    if(_lower_bound / 1000 < cursor_hour)
        _side.CloudLoad(_lower_bound / 1000, cursor_hour);
    const int64_t start = _hours.GetStartHour();
    const int64_t h = std::min<int64_t>(_lower_bound / H, start + MrcSwarmHours::HOURS);
    int64_t run_end = -1; // the newest index of the run under way
    // Index -1 counts as complete and closes a run that reaches index 0. With start hour 100 and
    // hours 3 and 4 incomplete, the load runs from 103 * 3600 to 105 * 3600 seconds.
    for(int64_t i = h - start - 1; i >= -1; i--)
    {
        const bool incomplete = i >= 0 && !_hours.IsComplete(uint32_t(i));
        if(incomplete && run_end < 0)
            run_end = i;
        if(!incomplete && run_end >= 0)
        {
            _side.CloudLoad((start + i + 1) * HOUR_S, (start + run_end + 1) * HOUR_S);
            run_end = -1;
        }
    }
}

void MrcFastSync::_WalkStep()
{
    int64_t h = _cursor / H;
    int64_t d = h - _hours.GetStartHour();
    if(d > 0 && d < int64_t(MrcSwarmHours::HOURS) && _hours.IsComplete(uint32_t(d)))
    {
        // Moves to the start of the oldest hour in the unbroken complete run: with hours 107 to
        // 110 complete and the cursor in 110, the query asks from the start of 107.
        for(; d > 0 && _hours.IsComplete(uint32_t(d - 1)); d--)
            h--;
        _cursor = h * H;
    }
    _side.SendHashQuery(_cursor, 0, QUERY_MAX);
    _queried_cursor = _cursor;
    _exhausted = false;
}

bool MrcFastSync::OnHashList(const NetworkAddress& peer, int64_t oldest, uint32_t count)
{
    _peers.Record(peer, _side.GetNow());
    if(count == 0 || (_cursor != 0 && _cursor <= oldest))
    {
        _exhausted = _exhausted || count < QUERY_MAX;
        return false;
    }
    _cursor = oldest;
    Try(true);
    return true;
}

void MrcFastSync::Restart()
{
    if(!_running)
        _cursor = _lower_bound = _side.GetNow();
    else if(_state == WAITING_FOR_CLOUD)
        _state = NOT_STARTED;
    _running = true;
    Try(true);
}
} // namespace jxq
