// The console's lines: each runs through the command handler; one with a repeat option runs
// again on the tick until an empty line is typed.
#include "Nubo/core/os/log.h"
#include "qmx_net/src/api/local_api.h"
#include "qmx_net/src/netsvc_core.h"

namespace jxq
{
namespace
{
constexpr uint32_t TICKS_PER_SECOND = 10;

// Seconds between repeats; -1 without a repeat option. "r" is read last and wins.
int RepeatSeconds(const os::CommandLine& cmd)
{
    int seconds = -1;
    auto read = [&](const char* name, int fallback)
    {
        if(!cmd.HasOption(name))
            return;
        rt::String_Ref value = cmd.GetOption(name);
        seconds = fallback;
        if(value.NotEmpty())
            value.ToNumber(seconds);
    };
    read("repeat", 1);
    read("r", 5);
    return seconds;
}
} // namespace

void LocalApi::_ConsoleInput(char* line, uint32_t len, void* self)
{
    static_cast<LocalApi*>(self)->_OnConsoleLine(rt::String_Ref(line, len));
}

bool LocalApi::_EnableConsole(bool on, uint32_t read_chunk)
{
    if(!on)
        _console->Stop();
    else if(!_console->IsRunning())
        _console->Start(&LocalApi::_ConsoleInput, this, read_chunk);
    return true;
}

void LocalApi::_OnConsoleLine(const rt::String_Ref& line)
{
    os::CommandLine cmd(line);
    if(cmd.GetTextCount() == 0)
    {
        _console->Write({}, os::LOG_PROMPT_REFRESH | os::LOG_NORMAL);
        os::CriticalSection::Holder hold(_console_lock);
        _repeat_command.clear();
        _repeat_interval = 0;
        return;
    }
    if(!_commands.ExecuteInConsole(cmd))
        return;
    int seconds = RepeatSeconds(cmd);
    if(seconds <= 0)
        return;
    os::CriticalSection::Holder hold(_console_lock);
    _repeat_command.assign(line.Begin(), line.GetLength());
    _repeat_interval = uint32_t(seconds) * TICKS_PER_SECOND;
    _last_repeat = _core->GetTickCount();
}

void LocalApi::_RepeatIfDue(uint32_t tick)
{
    os::CommandLine cmd;
    {
        os::CriticalSection::Holder hold(_console_lock);
        if(_repeat_command.empty() || tick - _last_repeat < _repeat_interval)
            return;
        cmd.Parse(rt::String_Ref(_repeat_command));
    }
    _commands.ExecuteInConsole(cmd);
    os::CriticalSection::Holder hold(_console_lock);
    _last_repeat = tick;
}
} // namespace jxq
