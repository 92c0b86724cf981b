#include "src/launcher/node_options.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// The options after AddNodeOptions, in command-line order, as "name" or "name=value".
std::string Options(const char* line, bool terminal)
{
    os::CommandLine options{rt::String_Ref(line)};
    qmx::AddNodeOptions(options, terminal);
    std::string all;
    for(uint32_t i = 0; i < options.GetOptionCount(); i++)
    {
        rt::String_Ref name = options.GetOptionName(i), value = options.GetOptionValue(i);
        all += (all.empty() ? "" : " ") + std::string(name.Begin(), name.GetLength()) +
               (value.IsEmpty() ? "" : "=" + std::string(value.Begin(), value.GetLength()));
    }
    return all;
}

TEST(NodeOptions, TheConsoleOnATerminalAndTheDefaultPort)
{
    struct Case
    {
        const char* line;
        bool terminal;
        const char* options;
    } cases[] = {
        {"", true, "con port=8050"},
        {"", false, "port=8050"},
        // given on a pipe, the console reads it all the same
        {"-con", false, "con port=8050"},
        // the user's port and options stay as given
        {"-port:9000 -node:kitchen -genesis", true, "port=9000 node=kitchen genesis con"},
    };
    for(const Case& c : cases)
        EXPECT_EQ(Options(c.line, c.terminal), c.options) << c.line << (c.terminal ? " on a terminal" : "");
}
} // namespace
