#pragma once
// os::ConsolePrompt: reads lines typed on standard input on a thread of its own and hands each to
// a callback, while the console log keeps its "=>" prompt at the bottom of the terminal.
#include "Nubo/core/os/thread.h"
#include "Nubo/core/rt/string.h"

#include <atomic>
#include <cstdint>

namespace os
{
class ConsolePrompt
{
public:
    // The line is NUL-terminated and writable, with its line feed when one was typed; it is
    // overwritten with zeros once the callback returns.
    using LineCallback = void (*)(char* line, uint32_t len, void* cookie);

    bool Init(LineCallback callback, void* cookie, uint32_t read_chunk = 1024);
    // Ends the reader; must run before the destructor.
    void Term();

private:
    // 1 while the reader waits for input; Term adds one to tell a reader returning from its read
    // not to hand the line over.
    std::atomic<int32_t> _input_waiting{0};
    // True from the start of the reader until its last step, also when it is cancelled: a
    // cancelled reader may still be leaving its read when Term has sent the cancellation.
    std::atomic<bool> _reader_alive{false};
    Thread _reader;
    LineCallback _callback = nullptr;
    void* _cookie = nullptr;
    uint32_t _read_chunk = 1024;

    static uint32_t _ConsoleInput(void* self);
    // Reads one line of any length; false at the end of input or on a read error.
    bool _ReadLine(rt::String& line);
};
} // namespace os
