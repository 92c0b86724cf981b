// The console's built-in commands: stopping the node, the log display, the current directory,
// directory listings and scripts.
#include "Nubo/core/os/file.h"
#include "Nubo/core/os/file_list.h"
#include "Nubo/core/os/log.h"
#include "Nubo/core/rt/tos_file_size.h"
#include "qmx_net/src/api/api_handlers.h"
#include "qmx_net/src/api/api_text.h"

#include <filesystem>
#include <string>

namespace jxq
{
namespace
{
constexpr int CONSOLE_LINE = os::LOG_CONSOLE | os::LOG_NORMAL;

// Text 0 is the command word itself, so the first argument is text 1.
rt::String_Ref Argument(const os::CommandLine& cmd)
{
    return cmd.GetTextCount() > 1 ? rt::String_Ref(cmd.GetText(1)) : rt::String_Ref();
}

using api_text::Text;

// One listing line: "    <DIR> name" for a directory, else the size right-aligned in 9.
std::string EntryLine(const os::FileList& list, uint32_t i)
{
    rt::String path;
    list.GetFullpath(i, path);
    std::error_code failed;
    // The overload with an error code does not throw, so a file that vanished since the listing
    // cannot break off the command.
    uint64_t size = list.IsDirectory(i) ? 0 : std::filesystem::file_size(Text(path), failed);
    rt::String_Ref name = list.GetFilename(i);
    if(name.NotEmpty() && name[0] == '/')
        name = name.SubStr(1);
    // An empty file has size 0 as well, so the directory test has to decide.
    if(size == 0 && list.IsDirectory(i))
        return "    <DIR> " + Text(name);
    // On failure file_size returns the largest value of its type, which must not be shown as a
    // size.
    const rt::tos::FileSize<> size_text(failed ? 0 : size);
    std::string shown = Text(size_text);
    constexpr size_t WIDTH = 9;
    // A size text of 4 characters gets 5 spaces in front; one of 9 or more is left as it is.
    if(shown.size() < WIDTH)
        shown.insert(0, WIDTH - shown.size(), ' ');
    return shown + " " + Text(name);
}

// Counts the scripts now running inside each other on this thread. With a limit of 16 the
// sixteenth nested script still starts, at depth 15, and the seventeenth is refused.
thread_local uint32_t _script_depth = 0;
} // namespace

bool CommandHandler::_ExecuteBuiltIn(const os::CommandLine& cmd, rt::String& out)
{
    if(cmd.GetTextCount() == 0)
        return false;
    const rt::String& word = cmd.GetText(0);
    if(word == "quit" || word == "exit" || word == "shutdown")
        _DoExit();
    else if(word == "log")
    {
        rt::String_Ref arg = Argument(cmd);
        // With no argument, or with one other than "on" and "off", the display is switched over.
        bool on = arg == "on" ? true : arg == "off" ? false : !os::LogIsDisplayInConsole();
        os::LogDisplayInConsole(on);
        out += on ? "{\"showlog\":true}" : "{\"showlog\":false}";
    }
    else if(word == "cd")
        _Cd(cmd, out);
    else if(word == "dir" || word == "ls")
        _Dir(cmd, out);
    else if(word == "run" || word == "call")
        _Run(cmd, out);
    else
        return false;
    return true;
}

void CommandHandler::_Cd(const os::CommandLine& cmd, rt::String& out)
{
    rt::String_Ref arg = Argument(cmd);
    rt::String path;
    if(arg.IsEmpty())
        os::File::GetCurrentDirectory(path);
    else
    {
        os::File::ResolveRelativePath(Text(arg).c_str(), path);
        // The error text takes the place of the path, so the output is either the directory or the
        // error.
        if(!os::File::SetCurrentDirectory(Text(path).c_str()))
            path = "ERR: No such directory";
    }
    out += path;
}

// The entries go straight to the console and only the summary is added to the output, so a caller
// of Execute does not receive the listing itself.
void CommandHandler::_Dir(const os::CommandLine& cmd, rt::String& out)
{
    rt::String_Ref arg = Argument(cmd);
    std::string path = arg.NotEmpty() ? Text(arg) : std::string("./");
    bool hidden = cmd.HasOption("h"), recursive = cmd.HasOption("s");
    uint32_t flags = (hidden ? 0u : uint32_t(os::FileList::FLAG_SKIPHIDDEN)) |
                     (recursive ? uint32_t(os::FileList::FLAG_RECURSIVE) : 0u);
    os::FileList list;
    list.Populate(path.c_str(), nullptr, flags);
    for(uint32_t i = 0; i < list.GetCount(); i++)
        _Log(rt::String_Ref(EntryLine(list, i)), CONSOLE_LINE);
    std::string summary =
        "Total " + std::to_string(list.GetCount()) + " files and directories are found in \"" + path + "\"";
    if(recursive)
        summary += " and all subdirectories";
    if(hidden)
        summary += " including hidden ones";
    out += rt::String_Ref(summary);
}

void CommandHandler::_Run(const os::CommandLine& cmd, rt::String& out)
{
    rt::String_Ref arg = Argument(cmd);
    if(arg.IsEmpty())
    {
        out += "ERR: Script file not specified";
        return;
    }
    // A script that runs itself would never end.
    if(_script_depth >= MAX_SCRIPT_DEPTH)
    {
        out += "ERR: Scripts are nested too deep";
        return;
    }
    rt::String script;
    // "run setup" tries "setup" first and "setup.nbs" when that cannot be loaded. An existing but
    // empty "setup" is reported as an error without trying the second name.
    if(!os::File::LoadText(Text(arg).c_str(), script))
        os::File::LoadText((Text(arg) + ".nbs").c_str(), script);
    if(script.IsEmpty())
    {
        out += rt::String_Ref("ERR: Script file '" + Text(arg) + "' is not exist or is empty");
        return;
    }
    _script_depth++;
    _ExecuteScript(script);
    _script_depth--;
    // The reader works on views into this text, so it may be wiped only after the script has
    // ended.
    _Wipe(script);
    // Added after the script because its commands, run through ExecuteInConsole, clear that
    // function's per-thread buffer, which may be this very output. Being non-empty, it also keeps
    // the "OK" line from being shown.
    out += "\n";
}
} // namespace jxq
