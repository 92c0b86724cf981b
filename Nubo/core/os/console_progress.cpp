/*
 * Draws a progress line that ends in a carriage return, so that the next one overwrites it. The
 * owner raises count and calls _Display as often as it likes; calls too soon after the last drawn
 * line return at once. The destructor prints the closing line with a newline.
 */
#include "Nubo/core/os/console_progress.h"

#include "Nubo/core/os/progress_report.h"
#include "Nubo/core/os/tos_time.h"

#include <cstdio>

namespace os
{
namespace
{
constexpr int64_t DISPLAY_INTERVAL_MS = 331;
constexpr int BAR_CELLS = 20;
} // namespace

// _last_display starts equal to _start, so work shorter than the interval shows only the closing
// line.
ConsoleProgressIndicator::ConsoleProgressIndicator(uint64_t total, const char* prefix)
    : _prefix(prefix ? prefix : "In Progress: "), _start(_details::ProgressNow()), _last_display(_start),
      _total(total)
{
}

ConsoleProgressIndicator::~ConsoleProgressIndicator()
{
    std::printf("%s: %llu done, %s                         \n", _prefix.IsEmpty() ? "" : _prefix.Begin(),
                (unsigned long long)_total,
                rt::tos::TimeSpan<true>(_details::ProgressNow() - _start).Begin());
}

void ConsoleProgressIndicator::_Display()
{
    int64_t now = _details::ProgressNow();
    if(now - _last_display < DISPLAY_INTERVAL_MS)
        return;
    _last_display = now;
    const char* prefix = _prefix.IsEmpty() ? "" : _prefix.Begin();
    rt::tos::TimeSpan<true> passed(now - _start);
    if(_total == 0)
    {
        std::printf("%s: %llu, %s passed   \r", prefix, (unsigned long long)count, passed.Begin());
        // Without a newline the text could stay in the stdout buffer.
        std::fflush(stdout);
        return;
    }
    char bar[BAR_CELLS + 1];
    for(int i = 0; i < BAR_CELLS; i++)
    {
        // For 25 of 100, cells 0 to 4 give '>', cell 5 has d = 0 and gives '=', and the rest give
        // '-'.
        double d = i - double(BAR_CELLS) * double(count) / double(_total);
        bar[i] = d < 0 ? '>' : d < 0.5 ? '=' : '-';
    }
    bar[BAR_CELLS] = '\0';
    float percent = float(count) * 100.0f / float(_total);
    // Nothing done yet gives nothing to estimate the remaining time from.
    if(count == 0)
    {
        std::printf("%s: %llu (%0.2f%%), [%s]   \r", prefix, (unsigned long long)count, percent, bar);
        std::fflush(stdout);
        return;
    }
    // Extends the pace so far: 10 s for 25 of 100 leaves 30 s. A count past the total gives 0, as
    // the unsigned difference would wrap.
    uint64_t remains = count >= _total ? 0 : uint64_t(now - _start) * (_total - count) / count;
    std::printf("%s: %llu (%0.2f%%), [%s] %s remains   \r", prefix, (unsigned long long)count, percent, bar,
                rt::tos::TimeSpan<true>(remains).Begin());
    std::fflush(stdout);
}
} // namespace os
