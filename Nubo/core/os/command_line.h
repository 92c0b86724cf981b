#pragma once
// os::CommandLine: options (a name after one or two prefix characters, "-" by default, with an
// optional value after ':' or '=') and plain text arguments, from process arguments or from one
// line of text. Names are case-sensitive and the first occurrence of a name counts. The first
// instance that parses process arguments is the process-wide command line.
#include "Nubo/core/rt/string.h"

#include <vector>

namespace os
{
class CommandLine
{
public:
    CommandLine() { SetOptionInitial("-"); }
    CommandLine(int argc, const char* const* argv) : CommandLine() { Parse(argc, argv); }
    explicit CommandLine(const rt::String_Ref& line) : CommandLine() { Parse(line); }
    ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // The process arguments; argument 0, the program, is skipped.
    void Parse(int argc, const char* const* argv);
    // One line, cut into words at spaces outside double quotes.
    void Parse(const rt::String_Ref& line);
    void ParseURI(const rt::String_Ref& path, const rt::String_Ref& query);
    // The characters (1 to 127) that start an option.
    void SetOptionInitial(const char* prefixes);
    void Empty();

    // The registered first command line, or an empty one while there is none.
    static const CommandLine& Get();
    static CommandLine* GetMutable();

    // Name lists hold names separated by '|', ',', ';' or '/'.
    bool HasOption(const rt::String_Ref& names) const;
    // The value of the first option (in command-line order) with a listed name; the default when
    // it has no value or there is none.
    rt::String_Ref GetOption(const rt::String_Ref& names, const rt::String_Ref& default_value = {}) const;
    // The NUL-terminated value of the first option of exactly that name; null when none or empty.
    const char* SearchOptionEx(const rt::String_Ref& name) const;
    // The rest of the complete text after the first "/name:" of a listed name.
    rt::String_Ref GetSeparatorIgnoredOption(const rt::String_Ref& names) const;
    // Replaces every prefix + name + suffix in target by the option's value.
    void SubstituteOptions(rt::String& target, const rt::String_Ref& prefix,
                           const rt::String_Ref& suffix) const;

    void SetOption(const rt::String_Ref& name, const rt::String_Ref& value);
    // Adds the option under the first listed name unless one of the names is present.
    void SetOptionDefault(const rt::String_Ref& names, const rt::String_Ref& value);
    void RemoveOption(const rt::String_Ref& name);
    void AppendText(const rt::String_Ref& text);
    // Zeroes every buffer before emptying, for command lines that carried secrets.
    void SecureClear();
    void LoadEnvironmentVariablesAsOptions();

    const rt::String& GetCompleteText() const { return _complete; }
    uint32_t GetTextCount() const { return uint32_t(_texts.size()); }
    const rt::String& GetText(uint32_t i) const { return _texts[i]; }
    uint32_t GetOptionCount() const { return uint32_t(_options.size()); }
    const rt::String& GetOptionName(uint32_t i) const { return _options[i].name; }
    const rt::String& GetOptionValue(uint32_t i) const { return _options[i].value; }

    struct _opt
    {
        rt::String name;
        rt::String value;
    };

private:
    void _Parse(const rt::String_Ref& argument);
    void _ParseCompleteLine();
    // The first option whose name is one of the listed names; null when none.
    const _opt* _FindListed(const rt::String_Ref& names) const;
    _opt* _Find(const rt::String_Ref& name);

    uint8_t _prefixes[127] = {};
    rt::String _complete;
    std::vector<rt::String> _texts;
    std::vector<_opt> _options;
};

namespace _details
{
extern CommandLine* __FirstParsedCommandLine;
}
} // namespace os
