/*
 * Turns log calls into a list a test can inspect: constructing the object installs a sink with
 * itself as cookie, and destruction clears it.
 */
#pragma once
// Captures the lines written through os::LogWrite while it lives.
#include "Nubo/core/os/log.h"

#include <string>
#include <vector>

namespace testing_support
{
struct LogLine
{
    std::string text, file, func;
    int line, type;
};

class LogCapture
{
public:
    LogCapture() { os::_details::SetLogWriteFunction(&Sink, this); }
    ~LogCapture() { os::_details::SetLogWriteFunction(nullptr, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines;

private:
    static void Sink(const char* text, const char* file, int line, const char* func, int type, void* cookie)
    {
        // The strings copy the text behind the pointers, and LogLine's order puts func before
        // line, unlike the parameters.
        static_cast<LogCapture*>(cookie)->lines.push_back({text, file, func, line, type});
    }
};
} // namespace testing_support
