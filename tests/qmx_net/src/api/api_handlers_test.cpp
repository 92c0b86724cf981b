// The console's command handler: built-ins, extensions, what it writes, and scripts.
#include "Nubo/core/os/file.h"
#include "Nubo/core/os/log.h"
#include "Nubo/core/os/tos_time.h"
#include "Nubo/core/rt/tos_file_size.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_net/src/api/api_fixture.h"
#include "tests/support/temp_folder.h"

#include <filesystem>

namespace
{
using api_test::ApiCore;

// An extension "t" whose commands answer with their first argument ("t.say text"), or fail.
struct Talker
{
    std::vector<std::string> heard;
    bool OnCommand(const os::CommandLine& cmd, rt::String& out)
    {
        // Recorded before the outcome is decided, so failed commands are counted as well.
        heard.push_back(cmd.GetCompleteText().Begin());
        if(cmd.GetText(0) == "t.fail")
            return false;
        // Without an argument the output stays empty while the command still succeeds, which is
        // how "t.quiet" gets the handler's own OK line.
        if(cmd.GetTextCount() > 1)
            out += cmd.GetText(1);
        return true;
    }
};

class Console : public ApiCore
{
protected:
    Talker talker;
    testing_support::TempFolder folder;
    // The display switch is shared by the whole process. It is read as the fixture is built,
    // before a test can change it, and put back in TearDown.
    bool display_before = os::LogIsDisplayInConsole();

    void SetUp() override
    {
        Start();
        Api()->GetCommandHandler().SetExtension("t", &talker, &Talker::OnCommand);
    }
    void TearDown() override { os::LogDisplayInConsole(display_before); }
    // Goes straight to the handler, so it returns the raw output; the JSON layout and the OK and
    // ERR lines of a typed command are seen through TypeLine instead.
    std::string Execute(const std::string& line, bool* done = nullptr)
    {
        rt::String out;
        bool ok = Api()->GetCommandHandler().Execute(os::CommandLine(rt::String_Ref(line)), out);
        if(done)
            *done = ok;
        return std::string(out.Begin(), out.GetLength());
    }
    std::string Run(const std::string& script)
    {
        std::string path = folder.Put("s.nbs", script);
        return Execute("run " + path);
    }
};

TEST_F(Console, WhatACommandWrites)
{
    // Output that is JSON is laid out anew, "[1,2]" as "[1, 2]". "{abc" only begins like JSON and
    // is written as it is. An unknown extension and a failing command give the same line.
    struct Case
    {
        const char* line;
        std::vector<std::string> written;
    } cases[] = {
        {"t.say plain", {"plain"}},
        {"t.say [1,2]", {"[1, 2]"}},
        {"t.say {abc", {"{abc"}},
        {"t.quiet", {"OK: Command executed."}},
        {"t.fail", {"ERR: Command execution failed, or is not recognized."}},
        {"nobody.home", {"ERR: Command execution failed, or is not recognized."}},
    };
    for(const Case& c : cases)
        EXPECT_EQ(TypeLine(c.line), c.written) << c.line;
    for(const auto& l : console.lines)
        EXPECT_EQ(l.type, os::LOG_CONSOLE | os::LOG_NORMAL);
}

TEST_F(Console, ExtensionsGoByTheWordBeforeTheFirstDot)
{
    bool done = false;
    Execute("t.a.b x", &done);
    EXPECT_TRUE(done);
    // The whole word must match: "tt" does not reach the extension "t", though it begins with the
    // same letter.
    Execute("tt.a", &done);
    EXPECT_FALSE(done);
    Api()->GetCommandHandler().RemoveExtension("t");
    Execute("t.say x", &done);
    EXPECT_FALSE(done);
    // Only "t.a.b x" arrived; the other two lines never reached the extension.
    EXPECT_EQ(talker.heard.size(), 1u);
}

TEST_F(Console, LogSwitchesTheDisplay)
{
    EXPECT_EQ(Execute("log on"), "{\"showlog\":true}");
    EXPECT_EQ(Execute("log on"), "{\"showlog\":true}");
    // Without an argument "log" flips the switch, so this turns it off and the next one on again,
    // while "log on" twice leaves it on.
    EXPECT_EQ(Execute("log"), "{\"showlog\":false}");
    EXPECT_FALSE(os::LogIsDisplayInConsole());
    EXPECT_EQ(Execute("log"), "{\"showlog\":true}");
    EXPECT_EQ(Execute("log off"), "{\"showlog\":false}");
}

TEST_F(Console, QuitRaisesTheExitFlag)
{
    fabric::EventRecorder events;
    bool done = false;
    // The output is empty although the command succeeds, so success has to be read from the flag.
    EXPECT_EQ(Execute("quit", &done), "");
    EXPECT_TRUE(done);
    EXPECT_TRUE(core._GetExitFlag());
    EXPECT_EQ(events.Count(jxq::MODULE_CORE, jxq::CORE_EXIT), 1u);
}

TEST_F(Console, Cd)
{
    // The current directory belongs to the whole process; it is kept here and restored at the end,
    // or later tests would run inside this test's folder.
    rt::String before;
    os::File::GetCurrentDirectory(before);
    EXPECT_EQ(Execute("cd " + folder.path + "/missing"), "ERR: No such directory");
    EXPECT_EQ(Execute("cd " + folder.path), folder.path);
    EXPECT_EQ(Execute("cd"), folder.path);
    os::File::SetCurrentDirectory(before.Begin());
}

TEST_F(Console, DirListsAndSummarises)
{
    folder.Put("a.txt", "12345");
    folder.Put(".hidden", "x");
    folder.Put("sub/b.txt", "xy");
    // Counts "a.txt" and "sub"; the hidden file and the content of "sub" are left out.
    EXPECT_EQ(Execute("dir " + folder.path),
              "Total 2 files and directories are found in \"" + folder.path + "\"");
    auto texts = console.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "    <DIR> sub"), texts.end());
    std::string size(rt::String(rt::tos::FileSize<>(5)).Begin());
    // The size is padded on the left to nine characters, so a size text of two characters gets
    // seven blanks.
    EXPECT_NE(std::find(texts.begin(), texts.end(), std::string(9 - size.size(), ' ') + size + " a.txt"),
              texts.end());
    // "-s" adds "sub/b.txt" and "-h" adds ".hidden", which makes four.
    EXPECT_EQ(Execute("ls " + folder.path + " -s -h"), "Total 4 files and directories are found in \"" +
                                                           folder.path +
                                                           "\" and all subdirectories including hidden ones");
    // Only the end is compared, since the count depends on the directory the tests run in.
    EXPECT_TRUE(Execute("dir").ends_with("found in \"./\""));
}

TEST_F(Console, RunNeedsAScript)
{
    EXPECT_EQ(Execute("run"), "ERR: Script file not specified");
    EXPECT_EQ(Execute("call " + folder.path + "/none"),
              "ERR: Script file '" + folder.path + "/none' is not exist or is empty");
    folder.Put("empty.nbs", "");
    // The file found is "empty.nbs", but the message names the path as it was typed.
    EXPECT_EQ(Execute("run " + folder.path + "/empty"),
              "ERR: Script file '" + folder.path + "/empty' is not exist or is empty");
}

TEST_F(Console, ScriptLineKinds)
{
    folder.Put("named.nbs", "t.say found\n");
    // The script itself answers with a line feed; what its commands say goes to the console.
    EXPECT_EQ(Execute("run " + folder.path + "/named"), "\n"); // ".nbs" appended
    EXPECT_EQ(talker.heard, std::vector<std::string>{"t.say found"});

    talker.heard.clear();
    console.lines.clear();
    // Three marks hide the note, two show it on the console, one also sends it to the log file and
    // highlights it. The text is trimmed. A fenced block that continues no command is skipped, so
    // "t.say skipped" never runs.
    EXPECT_EQ(Run("### hidden\r\n##  shown  \r\n# noted\n\n```\nt.say skipped\n```\n"), "\n");
    EXPECT_TRUE(talker.heard.empty());
    ASSERT_EQ(console.lines.size(), 2u);
    EXPECT_EQ(console.lines[0].text, "shown");
    EXPECT_EQ(console.lines[0].type, os::LOG_CONSOLE | os::LOG_NORMAL);
    EXPECT_EQ(console.lines[1].text, "noted");
    EXPECT_EQ(console.lines[1].type, os::LOG_CONSOLE | os::LOG_FILE | os::LOG_HIGHLIGHT);
}

// A continued command reads as one line: the backslash and the line break are not part of any
// argument.
TEST_F(Console, ScriptContinuationsAndArgumentBlocks)
{
    // The empty line after the first backslash is passed over and the indentation dropped. The
    // block after the second becomes one argument, trimmed at both ends but with its inner line
    // break, and does not show in the complete text of the command, which stays "t.say".
    Run("t.say \\\n\n  joined -x\nt.say \\\n```\n  block {\n  text }  \n```\nt.say after\n");
    EXPECT_EQ(talker.heard, (std::vector<std::string>{"t.say joined -x", "t.say", "t.say after"}));
    auto texts = console.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "joined"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "block {\n  text }"), texts.end());
}

TEST_F(Console, ScriptsEndAtExitAndAtAnUnclosedBlock)
{
    Run("t.say one\nexit\nt.say two\n");
    Run("t.say three\n```\nt.say four\n");
    // A backslash at the end of the script has nothing to join, and the command runs as it stands.
    Run("t.say five \\");
    EXPECT_EQ(talker.heard, (std::vector<std::string>{"t.say one", "t.say three", "t.say five"}));
    // "exit" ends the script only; unlike "quit" it leaves the core running.
    EXPECT_FALSE(core._GetExitFlag());
}

TEST_F(Console, ScriptWaitsOnTheCoreClock)
{
    int64_t before = net.Clock().MonotonicMs();
    Run("wait 250\nwait\nwait 25x\n");
    // 250 ms for the first wait, 1000 ms for the one without a number and nothing for "25x" give
    // 1250 ms on the fabric's clock.
    EXPECT_EQ(net.Clock().MonotonicMs() - before, 1250);
    auto texts = console.Texts();
    std::string announced = std::string("Wait ") + rt::String(rt::tos::TimeSpan<>(250u)).Begin() + " ...";
    EXPECT_NE(std::find(texts.begin(), texts.end(), announced), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Wait a second ..."), texts.end());
    EXPECT_EQ(console.Count("ERR: Command execution failed, or is not recognized."), 1u); // "wait 25x"
}

// A script that runs itself would never end.
TEST_F(Console, NestedScriptsAreBounded)
{
    std::string path = folder / "self.nbs";
    folder.Put("self.nbs", "t.say in\nrun " + path + "\n");
    // The refusal at the deepest level does not fail the scripts around it, so the outermost run
    // still answers as usual.
    EXPECT_EQ(Execute("run " + path), "\n");
    // Each level speaks once before it runs the script again, so the number of lines heard is the
    // depth reached.
    EXPECT_EQ(talker.heard.size(), jxq::CommandHandler::MAX_SCRIPT_DEPTH);
    EXPECT_EQ(console.Count("ERR: Scripts are nested too deep"), 1u);
}

TEST(ConsoleJson, IsStringJson)
{
    // Blanks around the value are allowed, but a bracket must be closed by its own kind, and a
    // bare word is not taken as JSON.
    const std::pair<const char*, bool> cases[] = {{" {} ", true}, {"[1]", true}, {"{", false},
                                                  {"{]", false},  {"x", false},  {"", false}};
    for(const auto& [text, json] : cases)
        EXPECT_EQ(jxq::CommandHandler::IsStringJson(text), json) << text;
}

class Repeat : public ApiCore
{
protected:
    Talker talker;
    void SetUp() override
    {
        Start();
        Api()->GetCommandHandler().SetExtension("t", &talker, &Talker::OnCommand);
    }
};

TEST_F(Repeat, RepeatOptionsSetTheInterval)
{
    // The numbers are repeats within ten seconds: "-repeat" runs every second, "-r" every five,
    // "-r:3" at 3, 6 and 9 seconds. With both options given, two repeats show that the later
    // "-r:5" wins, as an interval of 2 would give five. A command that fails is not repeated.
    const std::pair<const char*, size_t> cases[] = {
        {"t.say x -repeat", 10},       {"t.say x -r", 2},     {"t.say x -r:3", 3},
        {"t.say x -repeat:2 -r:5", 2}, {"t.fail -repeat", 0}, {"t.say x", 0},
    };
    for(const auto& [line, repeats] : cases)
    {
        talker.heard.clear();
        console.Type(line);
        RunTicks(101); // ten seconds after the typed line
        // The one added is the typed line itself.
        EXPECT_EQ(talker.heard.size(), 1 + repeats) << line;
        // Ends the repetition, which would otherwise run on into the next case.
        console.Type("");
    }
}

TEST_F(Repeat, AnEmptyLineStopsItAndALaterLineDoesNot)
{
    console.Type("t.say x -repeat");
    console.Type("t.say y");
    RunTicks(21);
    // Two typed lines and two repeats: typing "t.say y" neither stopped the repetition nor started
    // another.
    EXPECT_EQ(talker.heard.size(), 2u + 2u);
    console.Type("");
    EXPECT_EQ(console.lines.back().type, os::LOG_PROMPT_REFRESH | os::LOG_NORMAL);
    RunTicks(30);
    EXPECT_EQ(talker.heard.size(), 4u);
}
} // namespace
