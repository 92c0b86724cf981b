/*
 * Cuts process arguments, a line of text or a URI into words and files each word as an option or a
 * plain text. Every parse begins with Empty and passes its words one by one to _Parse, which tests
 * the first character against _prefixes. Look-ups scan _options in order of entry, so a repeated
 * name stays stored but hidden behind its first occurrence. The joined text in _complete is kept
 * beside the lists, and SetOption or RemoveOption does not change it.
 */
#include "Nubo/core/os/command_line.h"

#include "Nubo/core/os/log.h"
#include "Nubo/core/rt/string_replace.h"

#include <cstring>
#include <string>

namespace os
{
namespace _details
{
// Set by the argc/argv Parse when null and cleared when that instance is destroyed, after which
// the next such Parse registers anew.
CommandLine* __FirstParsedCommandLine = nullptr;
}

namespace
{
constexpr unsigned MAX_LISTED_NAMES = 16;
const rt::CharacterSet NAME_LIST_SEPARATORS("|,;/");
const rt::CharacterSet NAME_VALUE_SEPARATORS(":=");

// The names of a name list; count answers how many.
unsigned SplitNames(const rt::String_Ref& names, rt::String_Ref (&slots)[MAX_LISTED_NAMES])
{
    return names.Split<true, '"', '\''>(slots, MAX_LISTED_NAMES, NAME_LIST_SEPARATORS);
}

bool IsListed(const rt::String_Ref& name, const rt::String_Ref* listed, unsigned count)
{
    for(unsigned i = 0; i < count; i++)
        if(name == listed[i])
            return true;
    return false;
}

std::string Text(const rt::String_Ref& s)
{
    return s.IsEmpty() ? std::string() : std::string(s.Begin(), s.GetLength());
}

void Wipe(rt::String& s)
{
    // The whole capacity is overwritten, since bytes of an earlier, longer text can lie past the
    // current length.
    if(s.GetCapacity())
        std::memset(s.Begin(), 0, s.GetCapacity());
    s.SetLength(0);
}
} // namespace

CommandLine::~CommandLine()
{
    if(_details::__FirstParsedCommandLine == this)
        _details::__FirstParsedCommandLine = nullptr;
}

const CommandLine& CommandLine::Get()
{
    static const CommandLine empty;
    return _details::__FirstParsedCommandLine ? *_details::__FirstParsedCommandLine : empty;
}

CommandLine* CommandLine::GetMutable() { return _details::__FirstParsedCommandLine; }

void CommandLine::SetOptionInitial(const char* prefixes)
{
    std::memset(_prefixes, 0, sizeof(_prefixes));
    // Character c sits at index c - 1, so '-' (45) sets entry 44; bytes of 128 and above are
    // ignored.
    for(; *prefixes; prefixes++)
        if(uint8_t(*prefixes) < 128)
            _prefixes[uint8_t(*prefixes) - 1] = 1;
}

void CommandLine::Empty()
{
    _texts.clear();
    _options.clear();
    _complete.SetLength(0);
}

void CommandLine::Parse(int argc, const char* const* argv)
{
    Empty();
    if(!_details::__FirstParsedCommandLine)
        _details::__FirstParsedCommandLine = this;
    // Arguments are joined by one space and no quotes are put back, so here an argument holding a
    // space looks like two.
    std::string complete;
    for(int i = 1; i < argc; i++)
    {
        rt::String_Ref argument(argv[i]);
        _Parse(argument);
        if(i > 1)
            complete += ' ';
        complete += Text(argument);
    }
    _complete = rt::String_Ref(complete);
}

void CommandLine::Parse(const rt::String_Ref& line)
{
    Empty();
    _complete = line.TrimSpace();
    _ParseCompleteLine();
}

void CommandLine::ParseURI(const rt::String_Ref& path, const rt::String_Ref& query)
{
    Empty();
    // Path "a" and query "x=1" form the single word a?x=1, which becomes a text unless it starts
    // with a prefix character.
    if(query.NotEmpty())
        _complete = path + rt::String_Ref("?") + query;
    else
        _complete = path;
    _ParseCompleteLine();
}

void CommandLine::_Parse(const rt::String_Ref& argument)
{
    uint8_t first = argument.IsEmpty() ? 0 : uint8_t(argument[0]);
    if(first == 0 || first > 127 || !_prefixes[first - 1])
    {
        _texts.emplace_back(argument);
        return;
    }
    // "--name" skips two characters and "-name" one. The second must repeat the first: with '-'
    // and '/' both set, "-/x" gives the name "/x".
    uint64_t skip = argument.GetLength() > 1 && argument[1] == argument[0] ? 2 : 1;
    rt::String_Ref rest = argument.SubStr(skip);
    rt::String_Ref parts[2];
    _opt option;
    if(rest.Split<false, '"', '\''>(parts, 2, NAME_VALUE_SEPARATORS) == 2)
    {
        option.name = parts[0];
        // The value runs to the end of the argument, so later separators belong to it: "-a=b:c"
        // gives a and "b:c".
        rt::String_Ref value(parts[1].Begin() ? parts[1].Begin() : argument.End(), argument.End());
        // From a line, -a="b c" arrives as -a="b c with its closing quote already cut off, so
        // dropping the leading quote leaves b c.
        if(value.NotEmpty() && value[0] == '"')
            option.value = value.SubStr(1);
        else
        {
            std::string unquoted;
            for(uint64_t i = 0; i < value.GetLength(); i++)
                if(value[i] != '"')
                    unquoted += value[i];
            option.value = rt::String_Ref(unquoted).TrimSpace();
        }
    }
    else
        option.name = parts[0];
    _options.push_back(std::move(option));
}

void CommandLine::_ParseCompleteLine()
{
    std::string line = Text(_complete);
    size_t i = 0, n = line.size();
    while(i < n)
    {
        bool quoted = false;
        // Quotes toggle while blanks are skipped, so an empty pair "" yields no word and spaces
        // right after an opening quote are lost.
        for(; i < n && (line[i] == ' ' || line[i] == '"'); i++)
            if(line[i] == '"')
                quoted = !quoted;
        if(i >= n)
            break;
        size_t start = i, end = n;
        bool closed = false;
        for(; i < n; i++)
        {
            char c = line[i];
            if(quoted && c == '"')
            {
                end = i, closed = true;
                break;
            }
            if(!quoted && c == ' ')
            {
                end = i;
                break;
            }
            if(c == '"')
                quoted = true; // opened inside the word, and part of it
        }
        // i still stands on the closing quote; left there, the next round would read it as an
        // opening one.
        if(closed) // the rest up to the next space is dropped
            while(i < n && line[i] != ' ')
                i++;
        _Parse(rt::String_Ref(line.data() + start, end - start));
    }
}

const CommandLine::_opt* CommandLine::_FindListed(const rt::String_Ref& names) const
{
    rt::String_Ref listed[MAX_LISTED_NAMES];
    unsigned count = SplitNames(names, listed);
    // Options form the outer loop, so for -b=1 -a=2 the list "a|b" finds b.
    for(const _opt& option : _options)
        if(IsListed(option.name, listed, count))
            return &option;
    return nullptr;
}

CommandLine::_opt* CommandLine::_Find(const rt::String_Ref& name)
{
    for(_opt& option : _options)
        if(option.name == name)
            return &option;
    return nullptr;
}

bool CommandLine::HasOption(const rt::String_Ref& names) const { return _FindListed(names) != nullptr; }

rt::String_Ref CommandLine::GetOption(const rt::String_Ref& names, const rt::String_Ref& default_value) const
{
    const _opt* option = _FindListed(names);
    return option && option->value.NotEmpty() ? rt::String_Ref(option->value) : default_value;
}

const char* CommandLine::SearchOptionEx(const rt::String_Ref& name) const
{
    // The pointer returned leads into the stored option, so changing or clearing the options can
    // invalidate it.
    for(const _opt& option : _options)
        if(option.name == name)
            return option.value.NotEmpty() ? option.value.Begin() : nullptr;
    return nullptr;
}

rt::String_Ref CommandLine::GetSeparatorIgnoredOption(const rt::String_Ref& names) const
{
    rt::String_Ref listed[MAX_LISTED_NAMES];
    unsigned count = SplitNames(names, listed);
    // Here the order of the list decides, and the raw text is searched with a fixed '/': in
    // "/run:a -b c" the name run gives "a -b c".
    for(unsigned i = 0; i < count; i++)
    {
        rt::String pattern = rt::String_Ref("/") + listed[i] + rt::String_Ref(":");
        long long at = _complete.FindString(pattern);
        if(at >= 0)
            return _complete.SubStr(uint64_t(at) + pattern.GetLength());
    }
    return {};
}

void CommandLine::SubstituteOptions(rt::String& target, const rt::String_Ref& prefix,
                                    const rt::String_Ref& suffix) const
{
    // Each option works on the result of the one before. With % as prefix and suffix, a=%b%
    // followed by b=1 turns %a% into 1; in the other order it stays %b%.
    for(const _opt& option : _options)
        target.Replace(rt::String(prefix + option.name + suffix), option.value);
}

void CommandLine::SetOption(const rt::String_Ref& name, const rt::String_Ref& value)
{
    if(_opt* option = _Find(name))
        option->value = value;
    else
        _options.push_back({rt::String(name), rt::String(value)});
}

void CommandLine::SetOptionDefault(const rt::String_Ref& names, const rt::String_Ref& value)
{
    rt::String_Ref listed[MAX_LISTED_NAMES];
    if(HasOption(names) || SplitNames(names, listed) == 0)
        return;
    _options.push_back({rt::String(listed[0]), rt::String(value)});
}

void CommandLine::RemoveOption(const rt::String_Ref& name)
{
    // All occurrences go, as a leftover duplicate would otherwise become the one found.
    std::erase_if(_options, [&name](const _opt& option) { return option.name == name; });
}

void CommandLine::AppendText(const rt::String_Ref& text) { _texts.emplace_back(text); }

void CommandLine::SecureClear()
{
    // Wiping must come before clear, which destroys the strings and leaves no way to reach their
    // buffers.
    for(rt::String& text : _texts)
        Wipe(text);
    for(_opt& option : _options)
        Wipe(option.name), Wipe(option.value);
    Wipe(_complete);
    _texts.clear();
    _options.clear();
}

void CommandLine::LoadEnvironmentVariablesAsOptions()
{
    LogWrite("LoadEnvironmentVariablesAsOptions on Mac/iOS is not implemented", __FILE__, __LINE__, __func__,
             LOG_CONSOLE | LOG_FILE | LOG_WARNING);
}
} // namespace os
