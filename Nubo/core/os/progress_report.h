#pragma once
// os::ProgressReport: the progress of a long task as a fraction of the whole. Nested steps report
// on their own share through Scope, and a callback is called at most once per interval.
#include <cstdint>

namespace os
{
namespace _details
{
// The wall clock that progress reports and indicators read, in milliseconds; tests step it.
using ProgressClock = int64_t (*)();
int64_t ProgressNow();
void SetProgressClock(ProgressClock clock); // null restores the wall clock
} // namespace _details

class ProgressReport
{
public:
    class Scope;

    double progress = 0;    // fraction of the whole task done, 0 to 1
    int64_t start_time = 0; // set by Reset, for callbacks to compute rates
    double unit_weight = 1; // fraction of the whole that one unit of the current range is worth
    uint64_t range = 1;     // units of the current, innermost range

    // A callback must be set after Reset, which clears it.
    void Reset(uint64_t range);
    // The callable is called as callable(const ProgressReport&); the caller keeps it alive.
    template <typename T> void SetCallback(T& callable, uint32_t interval_ms)
    {
        _callable = &callable;
        _interval = interval_ms;
        _last_call = 0;
        _dispatch = [](void* obj, const ProgressReport& report) { (*static_cast<T*>(obj))(report); };
    }
    // `count` units of the current range are done (capped at the range).
    void SetProgress(uint64_t count);
    // The current step is now `range` units long; the units done so far stay done.
    void SetProgressRange(uint64_t range);
    // Calls the callback when forced or when its interval has passed since the last call.
    void _InvokeCallback(bool force);

private:
    Scope* _scope = nullptr;
    void* _callable = nullptr;
    uint32_t _interval = 0;
    int64_t _last_call = 0;
    void (*_dispatch)(void* obj, const ProgressReport& report) = nullptr;

    double _Base() const;
};

// A step worth `share` units of the enclosing range; within it the step reports 0 to 100 (or its
// own range). Scopes close in strict nesting order; closing counts the step as complete.
class ProgressReport::Scope
{
public:
    Scope(uint64_t share, ProgressReport& report);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    friend class ProgressReport;
    ProgressReport& _report;
    double _base;
    double _saved_weight;
    uint64_t _saved_range;
    Scope* _enclosing;
};
} // namespace os
