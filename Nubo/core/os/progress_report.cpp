/*
 * Turns counts within the innermost range into a fraction of the whole task: count times unit
 * weight, plus the progress at which the current scope began. Opening a scope swaps in a smaller
 * weight and a range of 100; closing it puts the enclosing ones back, so scopes form a stack
 * linked through the report. SetProgress ends in the callback check, which reads a replaceable
 * clock.
 */
#include "Nubo/core/os/progress_report.h"

#include "Nubo/core/os/timestamp.h"

#include <cmath>

namespace os
{
namespace _details
{
namespace
{
int64_t WallClock() { return int64_t(os::Timestamp::Get()); }
ProgressClock g_clock = WallClock;
} // namespace

int64_t ProgressNow() { return g_clock(); }
void SetProgressClock(ProgressClock clock) { g_clock = clock ? clock : WallClock; }
} // namespace _details

namespace
{
// An empty range (a task with nothing to do) weighs like one unit, never a division by zero.
uint64_t Units(uint64_t range) { return range ? range : 1; }
} // namespace

void ProgressReport::Reset(uint64_t new_range)
{
    progress = 0;
    range = new_range;
    unit_weight = 1.0 / double(Units(new_range));
    _scope = nullptr;
    _callable = nullptr;
    _dispatch = nullptr;
    _last_call = 0;
    start_time = _details::ProgressNow();
}

double ProgressReport::_Base() const { return _scope ? _scope->_base : 0; }

void ProgressReport::SetProgress(uint64_t count)
{
    if(count > range)
        count = range;
    progress = double(count) * unit_weight + _Base();
    _InvokeCallback(false);
}

void ProgressReport::SetProgressRange(uint64_t new_range)
{
    // The position must be recovered before the weight changes. With 50 of 100 units done and a
    // new range of 200, the weight halves and 50 of 200 are done.
    uint32_t position = unit_weight > 0 ? uint32_t(std::lround((progress - _Base()) / unit_weight)) : 0;
    unit_weight = double(range) * unit_weight / double(Units(new_range));
    range = new_range;
    SetProgress(position);
    _InvokeCallback(true);
}

void ProgressReport::_InvokeCallback(bool force)
{
    if(!_callable)
        return;
    int64_t now = _details::ProgressNow();
    if(force || now - _last_call >= int64_t(_interval))
    {
        _dispatch(_callable, *this);
        _last_call = now;
    }
}

ProgressReport::Scope::Scope(uint64_t share, ProgressReport& report)
    : _report(report), _base(report.progress), _saved_weight(report.unit_weight), _saved_range(report.range),
      _enclosing(report._scope)
{
    report._scope = this;
    // A share of 20 where a unit weighs 0.01 gives 0.002, so 50 units here add 0.1.
    report.unit_weight = double(share) * _saved_weight / 100;
    report.range = 100;
}

ProgressReport::Scope::~Scope()
{
    // Needs this scope's weight and base, so it precedes the restore.
    _report.SetProgress(_report.range);
    _report.progress = double(_report.range) * _report.unit_weight + _base;
    _report.unit_weight = _saved_weight;
    _report.range = _saved_range;
    _report._scope = _enclosing;
}
} // namespace os
