#pragma once
// Standard output pointed at a pipe or a pseudo-terminal, for tests of what the console log writes.
#include "Nubo/core/os/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace testing_support
{
// Points standard output at fd while it lives.
class StdoutTo
{
    int _saved;

public:
    explicit StdoutTo(int fd)
    {
        std::fflush(stdout);
        _saved = dup(STDOUT_FILENO);
        dup2(fd, STDOUT_FILENO);
    }
    ~StdoutTo()
    {
        std::fflush(stdout);
        dup2(_saved, STDOUT_FILENO);
        close(_saved);
    }
};

inline std::string Drain(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string out;
    char buf[4096];
    for(ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;)
        out.append(buf, size_t(n));
    return out;
}

// A raw pseudo-terminal with a window size, so that the chooser takes it for a terminal.
class PseudoTerminal
{
public:
    PseudoTerminal()
    {
        winsize size{};
        size.ws_row = 24, size.ws_col = 80;
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
        termios raw;
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
    }
    ~PseudoTerminal()
    {
        close(slave);
        close(master);
    }
    int master = -1, slave = -1;
};

// Runs the writes on a fresh thread (its status-line flag starts clear) with standard output on fd,
// the console writer chosen afresh.
template <typename F> void WriteOnFreshThread(int fd, F writes)
{
    os::_details::SetConsoleLogWriteFunction(nullptr, nullptr);
    {
        StdoutTo redirect(fd);
        std::thread(writes).join();
    }
}
} // namespace testing_support
