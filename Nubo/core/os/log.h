#pragma once
// The framework's one logging entry point. Callers format their own text; the sink receives the
// line with its origin and a type word whose low byte is the level and whose flags pick the
// outputs. The default sink writes to the console (coloured on a terminal) and to the log file
// when one is open, holding one process-wide recursive lock per line.
#include "Nubo/core/rt/string.h"

#include <cstdint>
#include <vector>

namespace os
{
enum : int
{
    LOG_VERBOSE = 0,
    LOG_UPDATING = 1, // an in-place status line, replaced by the thread's next line
    LOG_NORMAL = 2,
    LOG_HIGHLIGHT = 3,
    LOG_WARNING = 4,
    LOG_ERROR = 5,
    LOG_LEVEL_MASK = 0xFF,

    LOG_CONSOLE = 0x100,
    LOG_FILE = 0x200,
    LOG_CONSOLE_FORCED = 0x400, // reaches the console even when display is off
    LOG_PROMPT_REFRESH = 0x800, // only redraws the console prompt
};

void LogWrite(const char* text, const char* file, int line, const char* func, int type);

// Where a line says it comes from, for the lines whose origin is fixed: readers of the log match
// those by file, line and function, wherever the code that writes them now sits.
struct LogOrigin
{
    const char* file;
    int line;
    const char* func;
};
inline void LogWrite(const char* text, const LogOrigin& origin, int type)
{
    LogWrite(text, origin.file, origin.line, origin.func, type);
}

// Lines are shown on the console unless display is switched off.
void LogDisplayInConsole(bool display);
bool LogIsDisplayInConsole();

// Opens the log file; "%YEAR%", "%MONTH%" and "%DAY%" in the template become the local date.
bool SetLogFile(const char* path_template, bool append = true);
rt::String_Ref GetLogFilename();
void LogWriteFlush();
// At most 64 characters, printed again after every console line; null or empty clears it.
void SetLogConsolePrompt(const char* prompt);

enum LogPrefixItemCode : int32_t
{
    LOGPREFIX_TEXT = 0,
};

// A list of text items and coded items.
class LogPrefix
{
public:
    struct _item
    {
        rt::String Text;
        LogPrefixItemCode Code = LOGPREFIX_TEXT;
    };

    LogPrefix& operator<<(LogPrefixItemCode code);
    LogPrefix& operator<<(char c);
    LogPrefix& operator<<(const char* text);
    const std::vector<_item>& GetItems() const { return _items; }

private:
    rt::String& _LastText();
    std::vector<_item> _items;
};

namespace _details
{
using LogWriteFunction = void (*)(const char* text, const char* file, int line, const char* func, int type,
                                  void* cookie);
using ConsoleLogWriteFunction = void (*)(const char* text, int type, void* cookie);

extern LogWriteFunction __LogWrtieFunc;
extern void* __LogWrtieFuncCookie;
extern bool __LogWrtieNoConsoleDisplay;
extern ConsoleLogWriteFunction __ConsoleLogWriteFunc;
extern void* __ConsoleLogWriteCookie;

// Installs the sink every line goes to; null puts the default sink back.
void SetLogWriteFunction(LogWriteFunction func, void* cookie);
void LogWriteDefault(const char* text, const char* file, int line, const char* func, int type, void* cookie);

// Installs the console writer; null puts back the chooser, which picks a writer at the next line.
void SetConsoleLogWriteFunction(ConsoleLogWriteFunction func, void* cookie);
// Writes through the current console writer without taking the log lock.
void __ConsoleLogWrite(const char* text, int type);
// The chooser: the terminal writer when standard output is a terminal, else the plain writer.
void __ConsoleLogWriteDefault(const char* text, int type, void* cookie);
void __ConsoleLogWriteTerminal(const char* text, int type, void* cookie);
void __ConsoleLogWriteDebugger(const char* text, int type, void* cookie);

// The log file name for a template on a given local date.
rt::String ExpandLogFileTemplate(const char* path_template, int year, int month, int day);
} // namespace _details
} // namespace os
