/*
 * Drives the console prompt with a pipe in place of standard input, so that typed lines, the end
 * of input and a silent wait can be produced at will. The prompt's reader calls OnLine, which
 * records the line under a lock, while the test polls with WaitFor until enough have arrived. Each
 * test ends the prompt with Term before it reads the recorded lines directly or lets the fixture
 * put the real input back.
 */
#include "Nubo/core/os/console_prompt.h"

#include <gtest/gtest.h>

#include "tests/support/terminal_capture.h"
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Standard input is a pipe that the test writes to while it lives.
class PipedStdin : public testing::Test
{
protected:
    int saved = -1;
    int writer = -1;

    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        saved = dup(STDIN_FILENO);
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        writer = fds[1];
        // End-of-file state sticks to the stdin stream and would carry over from an earlier test.
        clearerr(stdin);
    }
    void TearDown() override
    {
        CloseInput();
        dup2(saved, STDIN_FILENO);
        close(saved);
        clearerr(stdin);
    }
    void Type(const std::string& text)
    {
        ASSERT_EQ(write(writer, text.data(), text.size()), ssize_t(text.size()));
    }
    void CloseInput()
    {
        // The -1 makes a second call harmless, as when TearDown runs after a test that closed the
        // input itself.
        if(writer >= 0)
            close(writer), writer = -1;
    }
};

struct Lines
{
    std::mutex lock;
    std::vector<std::string> texts;
    std::vector<std::string> earlier_after_return; // what the previous line's bytes held later
    char* previous = nullptr;
    uint32_t previous_len = 0;

    static void OnLine(char* line, uint32_t len, void* cookie)
    {
        auto* self = static_cast<Lines*>(cookie);
        std::lock_guard<std::mutex> guard(self->lock);
        // The same block is reused: the end of the previous, longer line must be zeros by now.
        if(self->previous == line && self->previous_len > len + 1)
            self->earlier_after_return.emplace_back(line + len + 1, self->previous_len - len - 1);
        self->texts.emplace_back(line, len);
        self->previous = line, self->previous_len = len;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return texts.size();
    }
};

bool WaitFor(const std::function<bool()>& done)
{
    // At most 500 waits of 10 ms, about five seconds, so a lost line fails the test instead of
    // hanging it.
    for(int i = 0; i < 500; i++, std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        if(done())
            return true;
    return false;
}
} // namespace

TEST_F(PipedStdin, HandsEachTypedLineOverWholeAndZeroesIt)
{
    // Declared before prompt and so destroyed after it, because the prompt is given a pointer to
    // it.
    Lines lines;
    os::ConsolePrompt prompt;
    // The size of 8 is no limit on a line: the 25-byte one below still arrives in one piece.
    ASSERT_TRUE(prompt.Init(Lines::OnLine, &lines, 8));
    std::string long_line = std::string(24, 'x') + "\n";
    Type(long_line);
    Type("short\n");
    Type("no line feed at the end");
    CloseInput();
    // The end of input ends the reader by itself.
    ASSERT_TRUE(WaitFor([&] { return lines.Count() == 3; }));
    prompt.Term();

    EXPECT_EQ(lines.texts, (std::vector<std::string>{long_line, "short\n", "no line feed at the end"}));
    ASSERT_EQ(lines.earlier_after_return.size(), 1u);
    // The long line has 25 bytes and "short\n" has 6; OnLine skips one byte after the short line
    // and keeps the other 25 - 6 - 1 = 18. The 23-byte last line is longer than the one before it,
    // so it adds no entry.
    EXPECT_EQ(lines.earlier_after_return[0], std::string(24 - 6, '\0'));
}

TEST_F(PipedStdin, TermEndsAReaderWaitingForInput)
{
    Lines lines;
    os::ConsolePrompt prompt;
    ASSERT_TRUE(prompt.Init(Lines::OnLine, &lines, 64));
    Type("one\n");
    ASSERT_TRUE(WaitFor([&] { return lines.Count() == 1; }));
    prompt.Term();

    // Started again, it reads on; ended at once, it still stops.
    ASSERT_TRUE(prompt.Init(Lines::OnLine, &lines, 64));
    Type("two\n");
    ASSERT_TRUE(WaitFor([&] { return lines.Count() == 2; }));
    prompt.Term();
    ASSERT_TRUE(prompt.Init(Lines::OnLine, &lines, 64));
    prompt.Term();
    EXPECT_EQ(lines.texts, (std::vector<std::string>{"one\n", "two\n"}));
}

TEST_F(PipedStdin, EndedPromptLeavesTheLogWithoutIt)
{
    Lines lines;
    os::ConsolePrompt prompt;
    ASSERT_TRUE(prompt.Init(Lines::OnLine, &lines, 64));
    prompt.Term();
    testing_support::PseudoTerminal pty;
    testing_support::WriteOnFreshThread(
        pty.slave,
        [] { os::LogWrite("after", __FILE__, __LINE__, __func__, os::LOG_CONSOLE | os::LOG_NORMAL); });
    EXPECT_EQ(testing_support::Drain(pty.master).find("=>"), std::string::npos);
}
