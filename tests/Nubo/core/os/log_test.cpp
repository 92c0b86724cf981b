/*
 * Checks the exact bytes that os::LogWrite produces for a terminal, a pipe, a registered callback
 * and a log file. A test sends lines through Line with a numeric type, on a fresh thread when the
 * output goes to a descriptor, then reads the other end and compares. The low byte of the type
 * picks the colour and the higher bits pick the destination. Prompt, log file, display switch and
 * console function belong to the process, so a test that changes one affects the tests after it
 * unless it puts it back.
 */
#include "Nubo/core/os/log.h"

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "tests/support/terminal_capture.h"

#include <cstdio>
#include <unistd.h>

using namespace os::_details;
using testing_support::Drain;
using testing_support::PseudoTerminal;
using testing_support::ReadAll;
using testing_support::TempFolder;
using testing_support::WriteOnFreshThread;

namespace
{
const std::string ESC = "\x1b";
// The 64 blanks match the longest prompt that is kept, so one erase covers a prompt of any length.
const std::string PROMPT_ERASE = "\r" + std::string(64, ' ') + "\r";

void Line(const char* text, int type) { os::LogWrite(text, __FILE__, __LINE__, __func__, type); }

// Registers its own address as the cookie, so the object must stay where it is while lines are
// logged. The destructor unregisters it before the address goes stale.
struct ConsoleCapture
{
    ConsoleCapture() { SetConsoleLogWriteFunction(&Write, this); }
    ~ConsoleCapture() { SetConsoleLogWriteFunction(nullptr, nullptr); }
    static void Write(const char* text, int type, void* cookie)
    {
        static_cast<ConsoleCapture*>(cookie)->lines.emplace_back(text, type);
    }
    std::vector<std::pair<std::string, int>> lines;
};
} // namespace

TEST(LogTerminal, StatusLinesReplaceEachOther)
{
    PseudoTerminal pty;
    WriteOnFreshThread(pty.slave,
                       []
                       {
                           Line("one", 0x101);
                           Line("two", 0x101);
                           Line("three", 0x101);
                           Line("done", 0x102);
                       });
    EXPECT_EQ(__ConsoleLogWriteFunc, &__ConsoleLogWriteTerminal);
    const std::string grey = ESC + "[0;37m", reset = ESC + "[0m", erase = ESC + "[2K\r";
    // Between a status line (0x101) and whatever follows stands the erase sequence instead of a
    // newline. The 0x102 line ends with a newline and stays on screen.
    EXPECT_EQ(Drain(pty.master), grey + "one" + reset + erase + grey + "two" + reset + erase + grey +
                                     "three" + reset + erase + reset + "done\n" + reset);
}

TEST(LogTerminal, ColoursByLevelAndBeyondTheTable)
{
    PseudoTerminal pty;
    WriteOnFreshThread(pty.slave,
                       []
                       {
                           // Only the low byte chooses the colour: 0x303 is level 3 and turns
                           // green despite its extra bits. Levels 9 and 0xFF lie past the table
                           // and fall back to the red of level 5.
                           for(int type : {0x100, 0x102, 0x303, 0x104, 0x105, 0x109, 0x1FF})
                               Line("x", type);
                       });
    std::string expected;
    for(const char* colour : {"[0;37m", "[0m", "[1;32m", "[1;33m", "[1;31m", "[1;31m", "[1;31m"})
        expected += ESC + colour + "x\n" + ESC + "[0m";
    EXPECT_EQ(Drain(pty.master), expected);
}

TEST(LogTerminal, PromptIsRedrawnAfterEveryLine)
{
    PseudoTerminal pty;
    os::SetLogConsolePrompt("=>");
    WriteOnFreshThread(pty.slave,
                       []
                       {
                           Line("line", 0x302);
                           // A type with 0x800 redraws the prompt on a terminal and its text is
                           // dropped.
                           Line("ignored", 0x802);
                       });
    // Without this the prompt would turn up in the exact output that later terminal tests compare.
    os::SetLogConsolePrompt(nullptr);
    const std::string normal = ESC + "[0m";
    EXPECT_EQ(Drain(pty.master),
              normal + PROMPT_ERASE + "line\n" + normal + "=>" + normal + PROMPT_ERASE + normal + "=>");
}

TEST(LogPlain, RepeatedProgressLinesPrintOnce)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    WriteOnFreshThread(fds[1],
                       []
                       {
                           Line("50%\r", 0x102);
                           // The repeat is dropped although its level differs, because the text
                           // ends in a carriage return. The repeated "same" below has none and
                           // prints twice.
                           Line("50%\r", 0x104);
                           Line("same", 0x102);
                           Line("same", 0x102);
                           Line("60%\r", 0x802);
                       });
    EXPECT_EQ(__ConsoleLogWriteFunc, &__ConsoleLogWriteDebugger);
    // A pipe reports its end only after the write side is closed, so this has to come before the
    // drain.
    close(fds[1]);
    EXPECT_EQ(Drain(fds[0]), "50%\r\nsame\nsame\n60%\r\n");
    close(fds[0]);
    SetConsoleLogWriteFunction(nullptr, nullptr);
}

TEST(LogSink, DisplayOffKeepsFileAndPromptRefresh)
{
    TempFolder tmp;
    std::string path = tmp / "logs/run.log";
    ASSERT_TRUE(os::SetLogFile(path.c_str(), false));
    EXPECT_EQ(std::string(os::GetLogFilename().Begin(), os::GetLogFilename().GetLength()), path);
    ConsoleCapture console;
    os::LogDisplayInConsole(false);
    EXPECT_FALSE(os::LogIsDisplayInConsole());
    // Bit 0x200 sends a line to the file and 0x100 to the console while display is on. Lines with
    // 0x400 or 0x800 reach the console even while it is off, and neither goes to the file here.
    Line("to file", 0x302);
    Line("redraw", 0x802);
    Line("forced", 0x402);
    os::LogDisplayInConsole(true);
    Line("both", 0x305);
    Line("console only", 0x102);
    os::LogWriteFlush();
    EXPECT_EQ(console.lines,
              (std::vector<std::pair<std::string, int>>{
                  {"redraw", 0x802}, {"forced", 0x402}, {"both", 0x305}, {"console only", 0x102}}));
    EXPECT_EQ(ReadAll(path), "\xEF\xBB\xBF"
                             "to file\nboth\n");
}

TEST(LogSink, LogFileSignatureAndDate)
{
    TempFolder tmp;
    EXPECT_EQ(std::string(ExpandLogFileTemplate("log-%YEAR%-%MONTH%-%DAY%.txt/%DAY%", 2021, 3, 5).Begin()),
              "log-2021-03-05.txt/05");
    std::string existing = tmp.Put("old.log", "kept\n");
    // Opening with true keeps the old content, and the UTF-8 signature is written only to the file
    // that starts out empty.
    ASSERT_TRUE(os::SetLogFile(existing.c_str(), true));
    Line("more", 0x202);
    ASSERT_TRUE(os::SetLogFile((tmp / "empty.log").c_str(), true));
    os::LogWriteFlush();
    EXPECT_EQ(ReadAll(existing), "kept\nmore\n");
    EXPECT_EQ(ReadAll(tmp / "empty.log"), "\xEF\xBB\xBF");
    // A folder cannot be opened as a log file; the failed call also clears the current name.
    EXPECT_FALSE(os::SetLogFile(tmp.path.c_str(), false));
    EXPECT_TRUE(os::GetLogFilename().IsEmpty());
}

TEST(LogSink, PromptKeepsSixtyFourCharacters)
{
    PseudoTerminal pty;
    os::SetLogConsolePrompt(std::string(100, 'p').c_str());
    WriteOnFreshThread(pty.slave, [] { Line("", 0x802); });
    os::SetLogConsolePrompt("");
    EXPECT_EQ(Drain(pty.master), ESC + "[0m" + PROMPT_ERASE + ESC + "[0m" + std::string(64, 'p'));
}

TEST(LogPrefix, TextAndCodedItems)
{
    os::LogPrefix prefix;
    // Neighbouring pieces of text merge into one item and a code ends the run, so four insertions
    // give three items: "abc", 7 and "d".
    prefix << "ab" << 'c' << os::LogPrefixItemCode(7) << 'd';
    os::LogPrefix copy;
    copy = prefix;
    ASSERT_EQ(copy.GetItems().size(), 3u);
    EXPECT_EQ(std::string(copy.GetItems()[0].Text.Begin()), "abc");
    EXPECT_EQ(copy.GetItems()[1].Code, 7);
    EXPECT_EQ(std::string(copy.GetItems()[2].Text.Begin()), "d");
}
