/*
 * Covers how a command line, given as an argv array or as one string, is split into options, each
 * a name and a value, and plain texts, and how both are looked up and changed afterwards. Of
 * copies a parsed object into the plain strings of Parsed, so that whole results can be compared
 * with expected lists. The process-wide instance is shared state: a CommandLine built from argv
 * claims it while none is set and gives it up when destroyed.
 */
#include "Nubo/core/os/command_line.h"

#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::string Str(const rt::String_Ref& s)
{
    return s.IsEmpty() ? std::string() : std::string(s.Begin(), s.GetLength());
}

struct Parsed
{
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> texts;
};

Parsed Of(const os::CommandLine& cmd)
{
    Parsed p;
    for(uint32_t i = 0; i < cmd.GetOptionCount(); i++)
        p.options.emplace_back(Str(cmd.GetOptionName(i)), Str(cmd.GetOptionValue(i)));
    for(uint32_t i = 0; i < cmd.GetTextCount(); i++)
        p.texts.push_back(Str(cmd.GetText(i)));
    return p;
}

Parsed OfArgs(std::vector<const char*> args)
{
    // Parse passes over its first argument as the program's name, so one goes in front of the
    // arguments under test.
    args.insert(args.begin(), "program");
    os::CommandLine cmd;
    cmd.SetOptionInitial("-");
    cmd.Parse(int(args.size()), args.data());
    return Of(cmd);
}

using Options = std::vector<std::pair<std::string, std::string>>;
using Texts = std::vector<std::string>;
} // namespace

TEST(CommandLine, ArgumentTable)
{
    // The first ':' or '=' ends the name, so "-a=b:c" gives "a" and "b:c", unless quotes enclose
    // it, as in -"a:b":c. Extra dashes in front are dropped, which leaves "--" as an option with
    // an empty name, not a text.
    struct
    {
        const char* argument;
        Options options;
        Texts texts;
    } cases[] = {
        {"-port:8000", {{"port", "8000"}}, {}},
        {"--port=8000", {{"port", "8000"}}, {}},
        {"-port=8000", {{"port", "8000"}}, {}},
        {"-node", {{"node", ""}}, {}},
        {"--", {{"", ""}}, {}},
        {"-", {{"", ""}}, {}},
        {"x-y", {}, {"x-y"}},
        {"", {}, {""}},
        {"\xC3\xA9-a", {}, {"\xC3\xA9-a"}},
        {"-k: v ", {{"k", "v"}}, {}},
        {"-a=b:c", {{"a", "b:c"}}, {}},
        {"-\"a:b\":c", {{"a:b", "c"}}, {}},
        {"-p:\" x \"", {{"p", "x"}}, {}},
        {"-p:\"a b\"c", {{"p", "a b\"c"}}, {}},
        {"-p: x\"y\" ", {{"p", "xy"}}, {}},
    };
    for(auto& c : cases)
    {
        Parsed p = OfArgs({c.argument});
        EXPECT_EQ(p.options, c.options) << c.argument;
        EXPECT_EQ(p.texts, c.texts) << c.argument;
    }
}

TEST(CommandLine, LinesAreCutIntoWords)
{
    os::CommandLine cmd("  -name:\"two words\" rest  ");
    EXPECT_EQ(Of(cmd).options, (Options{{"name", "two words"}}));
    EXPECT_EQ(Of(cmd).texts, (Texts{"rest"}));
    EXPECT_EQ(Str(cmd.GetCompleteText()), "-name:\"two words\" rest");

    // A new Parse replaces the earlier result. All that follows the closing quote is lost here,
    // even past the tab, so neither "dropped" nor "next" becomes a text.
    cmd.Parse("-box:\"/home/me/my box\" \"quoted text\"dropped\tnext");
    EXPECT_EQ(Str(cmd.GetOption("box")), "/home/me/my box");
    EXPECT_EQ(Of(cmd).texts, (Texts{"quoted text"}));

    // Path and query are joined by '?' into a single text, so the query's dash starts no option;
    // an empty query adds no '?'.
    cmd.ParseURI("/path", "-a:1");
    EXPECT_EQ(Str(cmd.GetCompleteText()), "/path?-a:1");
    EXPECT_EQ(Of(cmd).texts, (Texts{"/path?-a:1"}));
    cmd.ParseURI("/p", "");
    EXPECT_EQ(Str(cmd.GetCompleteText()), "/p");
}

TEST(CommandLine, Lookups)
{
    const char* argv[] = {"program", "-a:1", "-a:2", "-dir:x", "-datadir:y", "-node", "-Port:1", "file"};
    os::CommandLine cmd;
    cmd.Parse(8, argv);
    EXPECT_EQ(Str(cmd.GetOption("a")), "1");
    EXPECT_EQ(Str(cmd.GetOption("datadir|dir")), "x"); // command-line order decides
    // An option without a value counts as present for HasOption, yet GetOption answers with the
    // default.
    EXPECT_EQ(Str(cmd.GetOption("node", "default")), "default");
    EXPECT_TRUE(cmd.HasOption("node"));
    EXPECT_TRUE(cmd.HasOption("x,node;y"));
    EXPECT_FALSE(cmd.HasOption("port"));
    EXPECT_EQ(Str(cmd.GetOption("port", "none")), "none");
    EXPECT_STREQ(cmd.SearchOptionEx("dir"), "x");
    EXPECT_EQ(cmd.SearchOptionEx("node"), nullptr);
    EXPECT_EQ(cmd.SearchOptionEx("missing"), nullptr);
    EXPECT_EQ(Str(cmd.GetCompleteText()), "-a:1 -a:2 -dir:x -datadir:y -node -Port:1 file");
    EXPECT_EQ(Str(cmd.GetSeparatorIgnoredOption("zzz|datadir")), "");
    os::CommandLine slashes("/out:C:\\a b");
    EXPECT_EQ(Str(slashes.GetSeparatorIgnoredOption("in|out")), "C:\\a b");

    cmd.SetOption("a", "3");
    EXPECT_EQ(Str(cmd.GetOption("a")), "3");
    // Two "a" options came from argv, yet after one removal none is left.
    cmd.RemoveOption("a");
    EXPECT_FALSE(cmd.HasOption("a"));
    cmd.SetOption("new", "v");
    EXPECT_EQ(Str(cmd.GetOption("new")), "v");
    cmd.AppendText("more");
    EXPECT_EQ(Of(cmd).texts, (Texts{"file", "more"}));
}

TEST(CommandLine, SetOptionDefaultUsesTheFirstListedName)
{
    os::CommandLine cmd("-port:1");
    cmd.SetOptionDefault("port|p", "2");
    EXPECT_EQ(Str(cmd.GetOption("port")), "1");
    // With none of the listed names present, the value is stored under the first; "ss" does not
    // become an alias for it.
    cmd.SetOptionDefault("swarm_size|ss", "6");
    EXPECT_EQ(Str(cmd.GetOption("swarm_size")), "6");
    EXPECT_EQ(Str(cmd.GetOption("ss", "none")), "none");
    EXPECT_EQ(Of(cmd).options.back().first, "swarm_size");
}

TEST(CommandLine, SubstituteOptions)
{
    os::CommandLine cmd("-host:example.org -port:80");
    rt::String target("http://%host%:%port%/%host%/%other%");
    cmd.SubstituteOptions(target, "%", "%");
    EXPECT_EQ(Str(target), "http://example.org:80/example.org/%other%");
}

TEST(CommandLine, ProcessWideInstanceIsTheFirstParsed)
{
    // Holds only while no other argv-built CommandLine is alive in the process, so a static one
    // elsewhere in the test program would break it.
    ASSERT_EQ(os::CommandLine::GetMutable(), nullptr);
    EXPECT_EQ(os::CommandLine::Get().GetOptionCount(), 0u);
    const char* first_args[] = {"program", "-first"};
    const char* second_args[] = {"program", "-second"};
    {
        os::CommandLine first(2, first_args);
        os::CommandLine second(2, second_args);
        os::CommandLine line("-line");
        EXPECT_EQ(os::CommandLine::GetMutable(), &first);
        EXPECT_TRUE(os::CommandLine::Get().HasOption("first"));
    }
    // Locals are destroyed in reverse order, so first goes last and the instance ends with it.
    EXPECT_EQ(os::CommandLine::GetMutable(), nullptr);
    EXPECT_FALSE(os::CommandLine::Get().HasOption("first"));
}

TEST(CommandLine, PrefixesSecureClearAndEnvironment)
{
    os::CommandLine cmd;
    cmd.SetOptionInitial("/");
    const char* argv[] = {"program", "/a:1", "-b", "//c"};
    cmd.Parse(4, argv);
    // Only the slash set above starts an option now, so "-b" is a text, and "//c" loses both
    // slashes.
    EXPECT_EQ(Of(cmd).options, (Options{{"a", "1"}, {"c", ""}}));
    EXPECT_EQ(Of(cmd).texts, (Texts{"-b"}));

    cmd.SecureClear();
    EXPECT_EQ(cmd.GetOptionCount(), 0u);
    EXPECT_EQ(cmd.GetTextCount(), 0u);
    EXPECT_TRUE(cmd.GetCompleteText().IsEmpty());

    testing_support::LogCapture log;
    cmd.LoadEnvironmentVariablesAsOptions();
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, "LoadEnvironmentVariablesAsOptions on Mac/iOS is not implemented");
    EXPECT_EQ(log.lines[0].type, 0x304);
}
