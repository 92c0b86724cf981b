#pragma once
// The framework's one logging entry point. Callers format their own text; the sink receives the
// line with its origin and a type word whose low byte is the level (0 to 5) and whose flags pick
// the outputs: 0x100 console, 0x200 log file.

namespace os
{
enum : int
{
    LOG_CONSOLE = 0x100,
    LOG_FILE = 0x200,
};

void LogWrite(const char* text, const char* file, int line, const char* func, int type);

// Lines are shown on the console unless display is switched off.
void LogDisplayInConsole(bool display);
bool LogIsDisplayInConsole();

namespace _details
{
using LogWriteFunction = void (*)(const char* text, const char* file, int line, const char* func, int type,
                                  void* cookie);

// Installs the sink every line goes to; null puts the default sink back.
void SetLogWriteFunction(LogWriteFunction func, void* cookie);
void LogWriteDefault(const char* text, const char* file, int line, const char* func, int type, void* cookie);
} // namespace _details
} // namespace os
