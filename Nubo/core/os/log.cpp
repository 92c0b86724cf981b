/*
 * Passes each log line to a replaceable sink. The default sink hands it to a replaceable console
 * writer and then to the open log file, under one lock that opening the file, flushing it and
 * changing the prompt also take. The console writer starts as a chooser that puts the terminal or
 * the plain writer in its own place at the first line. LogPrefix stands apart and only collects
 * items.
 */
#include "Nubo/core/os/log.h"

#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/os/file.h"
#include "Nubo/core/os/timestamp.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace os
{
namespace _details
{
// These start from constants, so they are set before any static constructor runs and a line logged
// that early already finds a sink.
LogWriteFunction __LogWrtieFunc = LogWriteDefault;
void* __LogWrtieFuncCookie = nullptr;
bool __LogWrtieNoConsoleDisplay = false;
ConsoleLogWriteFunction __ConsoleLogWriteFunc = __ConsoleLogWriteDefault;
void* __ConsoleLogWriteCookie = nullptr;

namespace
{
// Limits the stored prompt and also sets how many blanks erase it, so both uses must keep the same
// value.
constexpr size_t PROMPT_MAX = 64;
constexpr const char* LEVEL_COLOURS[6] = {"\x1b[0;37m", "\x1b[0;37m", "\x1b[0m",
                                          "\x1b[1;32m", "\x1b[1;33m", "\x1b[1;31m"};
constexpr const char* COLOUR_RESET = "\x1b[0m";

// Built at first use, so that lines logged while other statics are built still find them.
CriticalSection& _LogWriteCS()
{
    static CriticalSection cs;
    return cs;
}
File& _LogFile()
{
    static File file;
    return file;
}
rt::String& _LogPrompt()
{
    static rt::String prompt;
    return prompt;
}

// Set when this thread's last terminal line was a status line, which leaves its row without a
// newline.
thread_local bool _last_is_updating = false;

// A level beyond the table is shown as an error.
const char* LevelColour(int type)
{
    // The mask drops the output flags: 0x304 gives 4, the warning colour, while 0x307 gives 7 and
    // falls back to entry 5.
    int level = type & LOG_LEVEL_MASK;
    return LEVEL_COLOURS[level <= LOG_ERROR ? level : LOG_ERROR];
}

void Out(const char* text) { std::fputs(text, stdout); }

// Blanks the prompt's columns and returns the cursor to the start of the row, ready for new text.
void ErasePromptLine()
{
    Out("\r");
    Out(std::string(PROMPT_MAX, ' ').c_str());
    Out("\r");
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains the pattern is
    // not expanded again and the loop ends.
    for(size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string TwoDigits(int v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); }
} // namespace

void SetLogWriteFunction(LogWriteFunction func, void* cookie)
{
    // A null function drops the cookie too, so a caller's pointer does not linger beside the
    // default sink.
    __LogWrtieFunc = func ? func : LogWriteDefault;
    __LogWrtieFuncCookie = func ? cookie : nullptr;
}

void SetConsoleLogWriteFunction(ConsoleLogWriteFunction func, void* cookie)
{
    __ConsoleLogWriteFunc = func ? func : __ConsoleLogWriteDefault;
    __ConsoleLogWriteCookie = func ? cookie : nullptr;
}

void __ConsoleLogWrite(const char* text, int type)
{
    __ConsoleLogWriteFunc(text, type, __ConsoleLogWriteCookie);
}

void LogWriteDefault(const char* text, const char*, int, const char*, int type, void*)
{
    // Held over both outputs, so lines from several threads stay whole and reach console and file
    // in the same order.
    CriticalSection::Holder hold(_LogWriteCS());
    if(type & (LOG_CONSOLE | LOG_CONSOLE_FORCED | LOG_PROMPT_REFRESH))
        __ConsoleLogWrite(text, type);
    File& file = _LogFile();
    if((type & LOG_FILE) && file.IsOpen())
    {
        file.Write(text, std::strlen(text));
        if(file.Write("\n", 1) != 1)
            file.SetError();
        file.Flush();
    }
}

void __ConsoleLogWriteDefault(const char* text, int type, void*)
{
    winsize size{};
    // A terminal that reports zero rows or columns gets the plain writer.
    bool terminal = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row && size.ws_col;
    SetConsoleLogWriteFunction(terminal ? __ConsoleLogWriteTerminal : __ConsoleLogWriteDebugger, nullptr);
    // The pointer was replaced just above, so this call reaches the chosen writer instead of
    // coming back here, and later lines skip the test.
    __ConsoleLogWrite(text, type);
}

void __ConsoleLogWriteTerminal(const char* text, int type, void*)
{
    static std::once_flag locale_set;
    // The locale belongs to the whole process, so it is set once rather than at each line.
    std::call_once(locale_set, [] { std::setlocale(LC_CTYPE, "en_US.UTF-8"); });

    // Clears the status line's row so that the new text replaces it.
    if(_last_is_updating)
        Out("\x1b[2K\r");
    Out(LevelColour(type));
    if((type & LOG_LEVEL_MASK) == LOG_UPDATING)
    {
        // No newline follows, and the early return skips both the prompt and the reset of the
        // flag, which the thread's next line needs to see.
        Out(text);
        _last_is_updating = true;
        Out(COLOUR_RESET);
        std::fflush(stdout);
        return;
    }
    const rt::String& prompt = _LogPrompt();
    // The prompt stands on the current row; without blanking it, a shorter text would leave the
    // prompt's tail visible.
    if(!prompt.IsEmpty())
        ErasePromptLine();
    if(!(type & LOG_PROMPT_REFRESH))
    {
        Out(text);
        Out("\n");
    }
    // Reset before the prompt is printed, so that it does not take on the line's colour.
    Out(COLOUR_RESET);
    if(!prompt.IsEmpty())
        Out(prompt.Begin());
    std::fflush(stdout);
    _last_is_updating = false;
}

void __ConsoleLogWriteDebugger(const char* text, int, void*)
{
    size_t len = std::strlen(text);
    // Only texts ending in a carriage return are compared, with the last such text from any
    // thread. Ordinary lines are printed even when repeated, and do not clear the remembered one.
    if(len && text[len - 1] == '\r')
    {
        // A progress line repeated unchanged is not printed again.
        static CriticalSection _LogCS;
        static rt::String _prev;
        CriticalSection::Holder hold(_LogCS);
        if(_prev == rt::String_Ref(text, len))
            return;
        _prev = rt::String_Ref(text, len);
    }
    Out(text);
    Out("\n");
    std::fflush(stdout);
}

// For 2024, 3 and 9, "app-%YEAR%%MONTH%%DAY%.log" becomes "app-20240309.log"; a null template
// gives an empty path.
rt::String ExpandLogFileTemplate(const char* path_template, int year, int month, int day)
{
    std::string path = path_template ? path_template : "";
    ReplaceAll(path, "%YEAR%", std::to_string(year));
    ReplaceAll(path, "%MONTH%", TwoDigits(month));
    ReplaceAll(path, "%DAY%", TwoDigits(day));
    return rt::String(rt::String_Ref(path));
}
} // namespace _details

using namespace _details;

void LogWrite(const char* text, const char* file, int line, const char* func, int type)
{
    // Only LOG_CONSOLE is cleared, so forced lines and prompt refreshes still pass the default
    // sink's console test, and file output is unaffected.
    if(__LogWrtieNoConsoleDisplay)
        type &= ~LOG_CONSOLE;
    __LogWrtieFunc(text, file, line, func, type, __LogWrtieFuncCookie);
}

void LogDisplayInConsole(bool display) { __LogWrtieNoConsoleDisplay = !display; }
bool LogIsDisplayInConsole() { return !__LogWrtieNoConsoleDisplay; }

bool SetLogFile(const char* path_template, bool append)
{
    Timestamp::Fields today{};
    Timestamp::Get().GetLocalDateTime(today);
    rt::String path = ExpandLogFileTemplate(path_template, today.Year, today.Month, today.Day);

    // Taken before the old file is closed, so that no line is written in mid-switch. A failed open
    // does not bring the old file back.
    CriticalSection::Holder hold(_LogWriteCS());
    File& file = _LogFile();
    file.Close();
    if(!file.Open(path.Begin(), append ? File::Normal_Append : File::Normal_Write, true))
        return false;
    // An appended file with content keeps its beginning; a new or empty one first gets the UTF-8
    // byte order mark.
    if(append && file.GetLength() > 0)
        return true;
    if(file.Write("\xEF\xBB\xBF", 3) == 3)
        return true;
    file.SetError();
    file.Close();
    return false;
}

rt::String_Ref GetLogFilename()
{
    File& file = _LogFile();
    return file.IsOpen() ? rt::String_Ref(file.GetFilename()) : rt::String_Ref();
}

void LogWriteFlush()
{
    CriticalSection::Holder hold(_LogWriteCS());
    if(_LogFile().IsOpen())
        _LogFile().Flush();
}

void SetLogConsolePrompt(const char* prompt)
{
    CriticalSection::Holder hold(_LogWriteCS());
    // Only stores the text; the terminal writer shows it with its next ordinary line or prompt
    // refresh.
    _LogPrompt() = rt::String_Ref(prompt).SubStr(0, PROMPT_MAX);
}

LogPrefix& LogPrefix::operator<<(LogPrefixItemCode code)
{
    _items.push_back({rt::String(), code});
    return *this;
}

rt::String& LogPrefix::_LastText()
{
    // Neighbouring texts share one item: "a" then 'b' gives a single "ab", while text after a
    // coded item starts a new one.
    if(_items.empty() || _items.back().Code != LOGPREFIX_TEXT)
        _items.emplace_back();
    return _items.back().Text;
}

LogPrefix& LogPrefix::operator<<(char c)
{
    _LastText() += rt::String_Ref(&c, 1);
    return *this;
}

LogPrefix& LogPrefix::operator<<(const char* text)
{
    _LastText() += rt::String_Ref(text);
    return *this;
}
} // namespace os
