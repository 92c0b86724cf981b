#include "Nubo/core/os/log.h"

#include <cstdio>
#include <mutex>

namespace os
{
namespace _details
{
namespace
{
LogWriteFunction __LogWrtieFunc = LogWriteDefault;
void* __LogWrtieFuncCookie = nullptr;
bool __LogWrtieNoConsoleDisplay = false;
std::recursive_mutex& LogLock()
{
    static std::recursive_mutex lock;
    return lock;
}
} // namespace

void SetLogWriteFunction(LogWriteFunction func, void* cookie)
{
    __LogWrtieFunc = func ? func : LogWriteDefault;
    __LogWrtieFuncCookie = func ? cookie : nullptr;
}

void LogWriteDefault(const char* text, const char*, int, const char*, int type, void*)
{
    if(!(type & LOG_CONSOLE))
        return;
    std::lock_guard<std::recursive_mutex> hold(LogLock());
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
} // namespace _details

void LogWrite(const char* text, const char* file, int line, const char* func, int type)
{
    if(_details::__LogWrtieNoConsoleDisplay)
        type &= ~LOG_CONSOLE;
    _details::__LogWrtieFunc(text, file, line, func, type, _details::__LogWrtieFuncCookie);
}

void LogDisplayInConsole(bool display) { _details::__LogWrtieNoConsoleDisplay = !display; }
bool LogIsDisplayInConsole() { return !_details::__LogWrtieNoConsoleDisplay; }
} // namespace os
