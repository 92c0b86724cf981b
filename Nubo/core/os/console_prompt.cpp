#include "Nubo/core/os/console_prompt.h"

#include "Nubo/core/os/log.h"
#include "Nubo/core/os/sleep.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace os
{
bool ConsolePrompt::Init(LineCallback callback, void* cookie, uint32_t read_chunk)
{
    _callback = callback;
    _cookie = cookie;
    _read_chunk = read_chunk < 2 ? 2 : read_chunk;
    if(_reader.IsRunning())
        return true;
    _input_waiting = 0;
    _reader_alive = true;
    bool started = _reader.Create(_ConsoleInput, this);
    if(!started)
        _reader_alive = false;
    SetLogConsolePrompt("=>");
    return started;
}

bool ConsolePrompt::_ReadLine(rt::String& line)
{
    if(!line.SetLength(_read_chunk) || !std::fgets(line.Begin(), int(_read_chunk), stdin))
        return false;
    uint64_t len = std::strlen(line.Begin());
    while(len == line.GetLength() - 1 && line.Begin()[len - 1] != '\n')
    {
        uint64_t size = line.GetLength() + _read_chunk;
        if(!line.SetLength(size) || !std::fgets(line.Begin() + len, int(size - len), stdin))
            break; // what was read before the end is still a typed line
        len += std::strlen(line.Begin() + len);
    }
    line.SetLength(len);
    return true;
}

uint32_t ConsolePrompt::_ConsoleInput(void* p)
{
    auto* self = static_cast<ConsolePrompt*>(p);
    struct Leaving
    {
        std::atomic<bool>& alive;
        ~Leaving() { alive = false; } // runs on cancellation too
    } leaving{self->_reader_alive};
    rt::String line;
    while(!self->_reader.stop)
    {
        self->_input_waiting++;
        // Term may have raised the flag before counting itself in: it then waits for this thread.
        if(self->_reader.stop)
            break;
        bool read = self->_ReadLine(line);
        if(--self->_input_waiting != 0)
        {
            // Term began during the read and cancels this thread; the line is not handed over.
            std::memset(line.Begin(), 0, line.GetLength());
            line.SetLength(0);
            for(;;)
                pause();
        }
        if(!read)
            break; // end of input or a read error: nothing more will be typed
        self->_callback(line.Begin(), uint32_t(line.GetLength()), self->_cookie);
        std::memset(line.Begin(), 0, line.GetLength());
        line.SetLength(0);
    }
    return 0;
}

void ConsolePrompt::Term()
{
    _reader.stop = true;
    int32_t before = _input_waiting++;
    if(_reader.IsRunning())
    {
        if(before == 1)
            _reader.TerminateForcely(); // blocked in the read, holding no lock of ours
        else
            _reader.WaitForEnding();
    }
    while(_reader_alive)
        Sleep(1);
    _input_waiting = 0;
    SetLogConsolePrompt(nullptr); // nothing reads what would be typed at it any more
}
} // namespace os
