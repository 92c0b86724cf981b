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

TEST(NodeOptions, AFullNodeWithTheConsoleOnATerminalAndWhatTheUserAdds)
{
    struct Case
    {
        const char* line;
        bool terminal;
        const char* options;
    } cases[] = {
        {"", true, "dht gnt nat lsm smb pbc mlt con"},
        {"", false, "dht gnt nat lsm smb pbc mlt"},
        // given on a pipe, the console reads it all the same
        {"-con", false, "con dht gnt nat lsm smb pbc mlt"},
        // a module of the user's joins the set; a value of the user's stays
        {"-gdp -dht:0123456789012345678901234567890123456789", false,
         "gdp dht=0123456789012345678901234567890123456789 gnt nat lsm smb pbc mlt"},
        // "node" turns LAN discovery and UPnP off and names the node, unless the user asks for one
        {"-node:kitchen", false, "node=kitchen dht gnt smb pbc mlt name=kitchen"},
        {"-node -lsm", true, "node lsm dht gnt smb pbc mlt con"},
        {"-node:kitchen -name:attic", false, "node=kitchen name=attic dht gnt smb pbc mlt"},
        // options the launcher does not know pass unchanged
        {"-port:9000 -genesis", false, "port=9000 genesis dht gnt nat lsm smb pbc mlt"},
    };
    for(const Case& c : cases)
        EXPECT_EQ(Options(c.line, c.terminal), c.options) << c.line << (c.terminal ? " on a terminal" : "");
}
} // namespace
