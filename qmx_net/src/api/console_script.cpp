// Scripts: the lines of a loaded text run one by one as console commands.
#include "Nubo/core/os/log.h"
#include "Nubo/core/os/tos_time.h"
#include "qmx_net/src/api/api_handlers.h"
#include "qmx_net/src/netsvc_core.h"

#include <string>
#include <vector>

namespace jxq
{
namespace
{
constexpr int CONSOLE_LINE = os::LOG_CONSOLE | os::LOG_NORMAL;
constexpr int CONSOLE_AND_FILE_LINE = os::LOG_CONSOLE | os::LOG_FILE | os::LOG_HIGHLIGHT;
constexpr uint32_t DEFAULT_WAIT_MS = 1000;

// The lines of the text, ending at CR, LF or CR LF.
std::vector<rt::String_Ref> SplitLines(const rt::String_Ref& text)
{
    // The lines are views into the text, which must outlive them. Empty lines are kept: "a\r\n\nb"
    // gives "a", "" and "b".
    std::vector<rt::String_Ref> lines;
    const char *p = text.Begin(), *end = text.End(), *start = p;
    while(p < end)
    {
        if(*p != '\r' && *p != '\n')
        {
            p++;
            continue;
        }
        lines.emplace_back(start, p);
        p += (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
        start = p;
    }
    // The last line may lack a line end; a text that ends with one gets no extra empty line.
    if(start < end)
        lines.emplace_back(start, end);
    return lines;
}

// The match is exact, so a fence with spaces around it or a language name after it is an ordinary
// line.
bool IsFence(const rt::String_Ref& line) { return line == "```"; }

struct ScriptCommand
{
    std::string Text;  // the lines joined, continuation backslashes dropped
    std::string Block; // the argument block, trimmed; empty without one
};

// Walks forward through a script's lines with one shared position: each method takes up where the
// last one stopped, and no line is handed out twice. The script text must stay unchanged while the
// reader is in use.
class ScriptReader
{
public:
    explicit ScriptReader(const rt::String_Ref& text) : _lines(SplitLines(text)) {}

    // The next non-empty line; false at the end.
    bool Next(rt::String_Ref& line)
    {
        // Blank lines are passed over, also between a continued line and its next part. The line
        // is handed out untrimmed, so a space after "\" ends the continuation and an indented "#"
        // starts a command, not a comment.
        while(_at < _lines.size())
            if(_lines[_at++].TrimSpace().NotEmpty())
            {
                line = _lines[_at - 1];
                return true;
            }
        return false;
    }

    // Skips past the next fence line, or to the end when the block is not closed.
    void SkipBlock()
    {
        // The closing fence is consumed too, otherwise it would open a new block.
        while(_at < _lines.size() && !IsFence(_lines[_at++]))
            ;
    }

    // A command from its first line: continued while a line ends with "\"; a fence line reached
    // that way opens its argument block, which runs to the next fence line or the end.
    ScriptCommand ReadCommand(rt::String_Ref line)
    {
        ScriptCommand command;
        rt::String_Ref next;
        // Next never yields an empty line, so there is a last character to look at. "send a \"
        // followed by "b" becomes "send a b".
        while(line.Last() == '\\')
        {
            _Append(command.Text, line.SubStr(0, line.GetLength() - 1));
            // A backslash on the last line of the script continues nothing; the command is what
            // was gathered so far.
            if(!Next(next))
                return command;
            if(IsFence(next))
            {
                command.Block = _ReadBlock();
                return command;
            }
            line = next;
        }
        _Append(command.Text, line);
        return command;
    }

private:
    std::vector<rt::String_Ref> _lines;
    // Index of the next unread line.
    size_t _at = 0;

    static void _Append(std::string& text, const rt::String_Ref& part)
    {
        rt::String_Ref trimmed = part.TrimSpace();
        if(trimmed.IsEmpty())
            return;
        if(!text.empty())
            text += ' ';
        text.append(trimmed.Begin(), trimmed.GetLength());
    }

    std::string _ReadBlock()
    {
        size_t first = _at;
        while(_at < _lines.size() && !IsFence(_lines[_at]))
            _at++;
        size_t last = _at;
        if(_at < _lines.size())
            _at++; // the closing fence
        if(first == last)
            return {};
        // The lines lie in one buffer, so the block can be cut from the first line's start to the
        // last one's end. This keeps its inner line ends and indentation as written.
        rt::String_Ref block = rt::String_Ref(_lines[first].Begin(), _lines[last - 1].End()).TrimSpace();
        return std::string(block.Begin(), block.GetLength());
    }
};

// At most 10 digits are taken, so the 64-bit sum cannot overflow before the range check:
// 4294967295 passes, 4294967296 does not. The value is written on success only.
bool IsWholeNumber(const rt::String_Ref& text, uint32_t& value)
{
    if(text.IsEmpty() || text.GetLength() > 10)
        return false;
    uint64_t v = 0;
    for(uint64_t i = 0; i < text.GetLength(); i++)
    {
        if(text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + uint64_t(text[i] - '0');
    }
    if(v > UINT32_MAX)
        return false;
    value = uint32_t(v);
    return true;
}
} // namespace

void CommandHandler::_ExecuteScript(const rt::String_Ref& script, const rt::String_Ref&)
{
    ScriptReader reader(script);
    os::CommandLine cmd;
    rt::String_Ref line;
    while(reader.Next(line))
    {
        // A fence met here, where a command could start, opens a block to skip. The longest "#"
        // prefix has to be tested first, since a "###" line also starts with "##" and "#".
        if(IsFence(line))
            reader.SkipBlock();
        else if(line.StartsWith("###"))
            continue;
        else if(line.StartsWith("##"))
            _Log(line.SubStr(2).TrimSpace(), CONSOLE_LINE);
        else if(line.StartsWith("#"))
            _Log(line.SubStr(1).TrimSpace(), CONSOLE_AND_FILE_LINE);
        else
        {
            ScriptCommand command = reader.ReadCommand(line);
            _Log(rt::String_Ref(command.Text), CONSOLE_LINE);
            cmd.Parse(rt::String_Ref(command.Text));
            rt::String_Ref word = cmd.GetTextCount() ? rt::String_Ref(cmd.GetText(0)) : rt::String_Ref();
            // Caught before the built-ins, so these words end this script and leave the node
            // running; a script that called it goes on. "shutdown" is not caught and does stop the
            // node.
            if(word == "exit" || word == "quit")
                return;
            // Appended after parsing, as one further argument, so that the block's spaces and
            // quotes are not split like the command line.
            if(!command.Block.empty())
                cmd.AppendText(rt::String_Ref(command.Block));
            // A "wait" with a malformed number, such as "wait 2s", is refused here and goes on to
            // ExecuteInConsole like any unknown command.
            if(!_ExecuteInScriptCommands(cmd))
                ExecuteInConsole(cmd);
        }
    }
}

bool CommandHandler::_ExecuteInScriptCommands(const os::CommandLine& cmd)
{
    if(cmd.GetTextCount() == 0 || cmd.GetText(0) != "wait")
        return false;
    rt::String_Ref arg = cmd.GetTextCount() > 1 ? rt::String_Ref(cmd.GetText(1)) : rt::String_Ref();
    if(arg.IsEmpty())
        return _Wait(DEFAULT_WAIT_MS, "Wait a second ...");
    uint32_t ms = 0;
    if(!IsWholeNumber(arg, ms))
        return false;
    rt::String announcement = rt::String_Ref("Wait ") + rt::String(rt::tos::TimeSpan<>(ms)) + " ...";
    return _Wait(ms, announcement);
}

bool CommandHandler::_Wait(uint32_t ms, const rt::String_Ref& announcement)
{
    _Log(announcement, CONSOLE_LINE);
    // The sleep is given the core's exit flag, so that a long wait need not hold up the node's
    // exit.
    _core->GetSeam().clock->Sleep(ms, _core->_GetExitFlag());
    return true;
}
} // namespace jxq
