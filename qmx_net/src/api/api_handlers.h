#pragma once
// jxq::CommandHandler: the interpreter behind the node's text console. It runs one parsed command
// line and appends its output to a text: the built-ins ("quit", "exit", "shutdown", "log", "cd",
// "dir", "ls", "run", "call") first, then the extension registered for the part of the command
// word before its first "." ("net.report" goes to the extension "net").
//
//   handler.SetExtension("net", &core, &NetworkServiceCore::_OnExecuteCommand);
//   handler.ExecuteInConsole(os::CommandLine("net.report"));   // the report, written out
//
// Scripts ("run file[.nbs]"): one command per line, "\" at a line's end continues it, a line of
// three backticks opens (and the next closes) a skipped block or, right after a command, the
// command's argument block; "###" lines are comments, "##" and "#" lines are written out; "wait"
// (1 s or a number of ms) pauses the script, "exit" and "quit" end it. Scripts run scripts up to
// MAX_SCRIPT_DEPTH deep.
//
// Threads: Execute and ExecuteInConsole run on the console's and the ticking thread at once (each
// has its own output buffers); extensions are set and removed from any thread, and one may be
// removed while its command runs.
// On failure: a command that is neither a built-in nor under a registered prefix answers false;
// the built-ins report their errors as output beginning with "ERR:" and answer true.
#include "Nubo/core/os/command_line.h"
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/rt/string.h"

#include <functional>
#include <map>
#include <string>

namespace jxq
{
class NetworkServiceCore;
class ConsoleIo;

class CommandHandler
{
public:
    static constexpr uint32_t MAX_SCRIPT_DEPTH = 16;

    using Command = std::function<bool(const os::CommandLine&, rt::String&)>;
    struct OnExecuteCallbackItem
    {
        void* Object;
        Command Call;
    };

    CommandHandler(NetworkServiceCore& core, ConsoleIo& console);
    ~CommandHandler();
    CommandHandler(const CommandHandler&) = delete;
    CommandHandler& operator=(const CommandHandler&) = delete;

    // A null object removes the prefix.
    template <typename T>
    void SetExtension(const rt::String_Ref& prefix, T* object,
                      bool (T::*member)(const os::CommandLine&, rt::String&))
    {
        if(!object)
            return RemoveExtension(prefix);
        _SetExtension(prefix, {object, [object, member](const os::CommandLine& cmd, rt::String& out)
                               { return (object->*member)(cmd, out); }});
    }
    void RemoveExtension(const rt::String_Ref& prefix);

    bool Execute(const os::CommandLine& cmd, rt::String& out);
    // Execute, then writes the output (JSON reformatted) or "OK: …"/"ERR: …" to the console.
    bool ExecuteInConsole(const os::CommandLine& cmd);
    static bool IsStringJson(const rt::String_Ref& text);

    bool _ExecuteBuiltIn(const os::CommandLine& cmd, rt::String& out);
    void _ExecuteScript(const rt::String_Ref& script, const rt::String_Ref& unused = {});
    bool _ExecuteInScriptCommands(const os::CommandLine& cmd);
    void _DoExit();

private:
    NetworkServiceCore* _core;
    ConsoleIo* _console;
    std::map<std::string, OnExecuteCallbackItem> _extensions;
    os::CriticalSection _extension_lock;

    // Console text may carry secrets: it is zeroed over its whole capacity, then emptied.
    static void _Wipe(rt::String& text);
    void _SetExtension(const rt::String_Ref& prefix, OnExecuteCallbackItem item);
    void _Log(const rt::String_Ref& line, int type);
    void _Cd(const os::CommandLine& cmd, rt::String& out);
    void _Dir(const os::CommandLine& cmd, rt::String& out);
    void _Run(const os::CommandLine& cmd, rt::String& out);
    bool _Wait(uint32_t ms, const rt::String_Ref& announcement);
};
} // namespace jxq
