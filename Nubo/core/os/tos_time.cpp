/*
 * Turns a span or broken-down date into text in a caller's buffer. A span's sign and magnitude
 * arrive separately; short spans are written digit by digit, longer ones are rounded to seconds
 * and passed to the wordy or compact writer. Those share a cursor that checks no bounds, so the
 * buffer must hold the longest span, 26 characters plus the NUL.
 */
#include "Nubo/core/os/tos_time.h"

#include <cstdio>

namespace rt
{
namespace _details
{
namespace
{
// Appends pieces of a text at a moving position.
struct Writer
{
    char* p;

    Writer& operator<<(const char* text)
    {
        while(*text)
            *p++ = *text++;
        return *this;
    }
    Writer& operator<<(char c)
    {
        *p++ = c;
        return *this;
    }
    Writer& operator<<(uint64_t v)
    {
        // The conversion's return value moves the position past the digits, so the next piece
        // overwrites whatever follows them.
        p += tos::S_<1, 21>::__toS(p, (unsigned long long)v);
        return *this;
    }
};

void WriteUnit(Writer& w, uint64_t value, const char* word, bool plural)
{
    w << value << ' ' << word;
    if(plural)
        w << 's';
}

void WriteWords(Writer& w, uint64_t secs)
{
    uint64_t d = secs / 86400, h = secs % 86400 / 3600, m = secs % 3600 / 60, s = secs % 60;
    if(secs < 60)
        WriteUnit(w, s, "second", secs >= 2);
    else if(secs < 3600)
    {
        // 120 gives "2 minutes" but 90 gives "1m:30s": a word appears only when the smaller units
        // are zero.
        if(secs % 60 == 0)
            WriteUnit(w, m, "minute", secs >= 120);
        else
            w << m << "m:" << s << 's';
    }
    else if(secs < 86400)
    {
        if(secs % 3600 == 0)
            WriteUnit(w, h, "hour", secs >= 7200);
        else if(secs % 60 == 0)
            w << h << "h:" << m << 'm';
        else
            w << h << "h:" << m << "m:" << s << 's';
    }
    else if(secs % 86400 == 0)
        WriteUnit(w, d, "day", secs >= 172800);
    else if(secs % 3600 == 0)
        w << d << "d:" << h << 'h';
    else if(secs % 60 == 0)
        w << d << "d:" << h << "h:" << m << 'm';
    else
        w << d << "d:" << h << "h:" << m << "m:" << s << 's';
}

void WriteCompact(Writer& w, uint64_t secs)
{
    uint64_t d = secs / 86400, h = secs % 86400 / 3600, m = secs % 3600 / 60, s = secs % 60;
    if(secs >= 86400)
        w << d << "d:";
    if(secs >= 3600)
        w << h << "h:";
    if(secs >= 60)
        w << m << "m:";
    // Seconds are written even when zero, so 3600 gives "1h:0m:0s".
    w << s << 's';
}
} // namespace

int FormatTimeSpan(char* out, bool negative, uint64_t ms, bool wordy)
{
    Writer w{out};
    if(negative)
        w << '-';
    if(ms < 10000)
    {
        // One digit is enough because ms / 1000 is at most 9 here; the cast selects the char
        // overload.
        w << char('0' + ms / 1000);
        // Zero padding keeps the place value: 1050 gives "1.050", while 2000 has no decimals.
        if(uint64_t frac = ms % 1000)
            w << '.' << char('0' + frac / 100) << char('0' + frac / 10 % 10) << char('0' + frac % 10);
        if(wordy)
            w << " second" << (ms >= 2000 ? "s" : "");
        else
            w << 's';
    }
    else
    {
        // Rounded in single precision, as the reports always were: coarser than a millisecond
        // above 2^24 ms.
        auto secs = uint64_t(float(ms) / 1000 + 0.5f);
        // Units are chosen after rounding, so 59600 ms has become 60 and reads "1 minute".
        if(wordy)
            WriteWords(w, secs);
        else
            WriteCompact(w, secs);
    }
    *w.p = '\0';
    return int(w.p - out);
}

int FormatDateTime(char* out, uint64_t size, const os::Timestamp::Fields& f, bool ms, char date_sep,
                   char time_sep)
{
    int n = ms ? std::snprintf(out, size, "%04d%c%02d%c%02d %02d%c%02d%c%02d.%03d", f.Year, date_sep, f.Month,
                               date_sep, f.Day, f.Hour, time_sep, f.Minute, time_sep, f.Second, f.MillSecond)
               : std::snprintf(out, size, "%04d%c%02d%c%02d %02d%c%02d%c%02d", f.Year, date_sep, f.Month,
                               date_sep, f.Day, f.Hour, time_sep, f.Minute, time_sep, f.Second);
    // Fields that no calendar gives may not fit: the text is cut to the buffer.
    if(n < 0)
        n = 0;
    // snprintf reports the untruncated length, so a cut text answers size - 1; size must be at
    // least 1.
    return uint64_t(n) < size ? n : int(size - 1);
}
} // namespace _details
} // namespace rt
