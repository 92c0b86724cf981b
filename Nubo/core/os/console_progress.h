#pragma once
// os::ConsoleProgressIndicator: a self-overwriting progress line on the console, at most about
// three times a second, and a closing line when it is destroyed.
#include "Nubo/core/rt/string.h"

#include <cstdint>

namespace os
{
class ConsoleProgressIndicator
{
public:
    // A total of 0 shows only the count and the time passed; a null prefix is "In Progress: ".
    explicit ConsoleProgressIndicator(uint64_t total, const char* prefix = nullptr);
    ~ConsoleProgressIndicator();
    ConsoleProgressIndicator(const ConsoleProgressIndicator&) = delete;
    ConsoleProgressIndicator& operator=(const ConsoleProgressIndicator&) = delete;

    uint64_t count = 0; // set by the owner as the work advances

    void _Display();

private:
    rt::String _prefix;
    int64_t _start;
    int64_t _last_display;
    uint64_t _total;
};
} // namespace os
