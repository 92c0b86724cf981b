/*
 * Runs console commands: the built-ins see a command first, and what they refuse goes to an
 * extension looked up by prefix. The extension map is shared between threads, and its lock is held
 * while an entry is changed or copied, not while a command runs. ExecuteInConsole wraps this with
 * output buffers of its own thread, shows the result and wipes them.
 */
#include "qmx_net/src/api/api_handlers.h"

#include "Nubo/core/os/log.h"
#include "Nubo/core/rt/json_beautify.h"
#include "qmx_net/src/api/console_io.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/netsvc_events.h"

#include <cstring>

namespace jxq
{
namespace
{
constexpr int CONSOLE_LINE = os::LOG_CONSOLE | os::LOG_NORMAL;

rt::String_Ref CommandWord(const os::CommandLine& cmd)
{
    return cmd.GetTextCount() ? rt::String_Ref(cmd.GetText(0)) : rt::String_Ref();
}
} // namespace

CommandHandler::CommandHandler(NetworkServiceCore& core, ConsoleIo& console)
    : _core(&core), _console(&console)
{
}

CommandHandler::~CommandHandler() { os::SetLogConsolePrompt(nullptr); }

void CommandHandler::_Wipe(rt::String& text)
{
    // Clearing just the current length would leave the tail of an earlier, longer text in memory.
    if(text.GetCapacity())
        std::memset(text.Begin(), 0, text.GetCapacity());
    text = rt::String_Ref();
}

void CommandHandler::_SetExtension(const rt::String_Ref& prefix, OnExecuteCallbackItem item)
{
    os::CriticalSection::Holder hold(_extension_lock);
    _extensions[std::string(prefix.Begin(), prefix.GetLength())] = std::move(item);
}

void CommandHandler::RemoveExtension(const rt::String_Ref& prefix)
{
    os::CriticalSection::Holder hold(_extension_lock);
    _extensions.erase(std::string(prefix.Begin(), prefix.GetLength()));
}

bool CommandHandler::Execute(const os::CommandLine& cmd, rt::String& out)
{
    if(_ExecuteBuiltIn(cmd, out))
        return true;
    rt::String_Ref word = CommandWord(cmd), prefix = word;
    for(uint64_t i = 0; i < word.GetLength(); i++)
        if(word[i] == '.')
        {
            prefix = word.SubStr(0, i);
            break;
        }
    // The entry is copied under the lock and called after its release, so a command may itself set
    // or remove extensions. The copy keeps the callable alive but not the object behind it, which
    // must outlive a running command.
    OnExecuteCallbackItem item{nullptr, {}};
    {
        os::CriticalSection::Holder hold(_extension_lock);
        auto found = _extensions.find(std::string(prefix.Begin(), prefix.GetLength()));
        if(found != _extensions.end())
            item = found->second;
    }
    return item.Object && item.Call(cmd, out);
}

bool CommandHandler::ExecuteInConsole(const os::CommandLine& cmd)
{
    thread_local rt::String out;
    thread_local rt::JsonBeautified beautified;
    out = rt::String_Ref();
    bool done = Execute(cmd, out);
    // Read after the command has run, so that a "log" command's change is the setting restored
    // below.
    bool displayed = os::LogIsDisplayInConsole();
    if(!displayed)
        os::LogDisplayInConsole(true);
    if(out.NotEmpty() && IsStringJson(out))
    {
        constexpr int INDENT = 2, WIDTH = 80;
        beautified.Beautify(out, INDENT, WIDTH);
        _Log(beautified, CONSOLE_LINE);
    }
    else if(out.NotEmpty())
        _Log(out, CONSOLE_LINE);
    else
        _Log(done ? "OK: Command executed." : "ERR: Command execution failed, or is not recognized.",
             CONSOLE_LINE);
    if(!displayed) // written only when changed: log lines of other threads read the setting
        os::LogDisplayInConsole(false);
    _Wipe(out);
    _Wipe(beautified);
    return done;
}

// Looks at the outer brackets alone: "{x}" passes, while "{]" and a lone "{" do not.
bool CommandHandler::IsStringJson(const rt::String_Ref& text)
{
    rt::String_Ref t = text.TrimSpace();
    if(t.GetLength() < 2)
        return false;
    return (t[0] == '{' && t.Last() == '}') || (t[0] == '[' && t.Last() == ']');
}

void CommandHandler::_Log(const rt::String_Ref& line, int type) { _console->Write(line, type); }

// Returns to its caller without waiting for the node to stop; the exit is raised before the event
// is reported.
void CommandHandler::_DoExit()
{
    os::SetLogConsolePrompt(nullptr);
    _core->_RaiseExit();
    CoreEvent(MODULE_CORE, CORE_EXIT);
}
} // namespace jxq
