/*
 * Checks logger channels whose names are packed into 64-bit integers: the packing and unpacking,
 * one logger per channel, and what reaches standard output at a given level. Output is caught
 * below stdio by pointing descriptor 1 at a pipe or a pseudo-terminal, running the writes,
 * restoring the descriptor and then reading the other end. The loggers live as long as the process
 * and are shared by the tests, so a test that changes a level the others rely on has to put it
 * back.
 */
#include "simple/logger.h"

#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <set>
#include <string>
#include <unistd.h>

namespace
{
// Standard output pointed at fd while it lives.
class StdoutRedirect
{
    int _saved;

public:
    explicit StdoutRedirect(int fd)
    {
        // Text buffered earlier belongs to the old output; without this flush it would come out on
        // fd.
        std::fflush(stdout);
        _saved = dup(STDOUT_FILENO);
        dup2(fd, STDOUT_FILENO);
    }
    ~StdoutRedirect()
    {
        // Flushed while descriptor 1 still points at fd, or the last buffered text would miss the
        // capture.
        std::fflush(stdout);
        dup2(_saved, STDOUT_FILENO);
        close(_saved);
    }
};

// What is waiting to be read on fd.
std::string ReadAvailable(int fd)
{
    // Non-blocking, so the loop ends when nothing is left instead of waiting on a descriptor whose
    // other end is still open.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string text;
    char buffer[4096];
    for(ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;)
        text.append(buffer, size_t(n));
    return text;
}

// Runs the writes with standard output on a pipe and answers what they wrote.
template <typename F> std::string CaptureStdout(F writes)
{
    int pipe_ends[2];
    EXPECT_EQ(pipe(pipe_ends), 0);
    {
        // Nothing is read until the writes are done, so they must fit in the pipe's buffer or they
        // would block.
        StdoutRedirect redirect(pipe_ends[1]);
        writes();
    }
    close(pipe_ends[1]);
    std::string text = ReadAvailable(pipe_ends[0]);
    close(pipe_ends[0]);
    return text;
}

template <typename Channel> void WarnWithArguments()
{
    // The second argument prints in decimal: 0x3003 is 12291, the number expected in the written
    // line.
    Channel::Warn("failed in handshake: {}, caused by: {}", std::string("example.org"), 0x3003);
}
} // namespace

TEST(Logger, ChannelNames)
{
    EXPECT_EQ(simple::PackChannelName("SMP_HTTP"), 6002542248520340560ull);
    // The last character lies in the lowest byte, so a six-letter name leaves the two highest
    // bytes zero.
    EXPECT_EQ(simple::PackChannelName("CloudC"), 74133005493315ull);
    EXPECT_EQ(simple::PackChannelName("EVSS_LOG"), 4996272454160371527ull);
    EXPECT_EQ(simple::PackChannelName("MRCC_LOG"), 5571589645651431239ull);
    EXPECT_EQ(simple::SMP_HTTP::GetLoggerName(), "SMP_HTTP");
    EXPECT_EQ(simple::CloudC::GetLoggerName(), "CloudC"); // the two zero high bytes skipped
    EXPECT_EQ(simple::EVSS_LOG::GetLoggerName(), "EVSS_LOG");
    EXPECT_EQ(simple::MRCC_LOG::GetLoggerName(), "MRCC_LOG");
    // Zero bytes are skipped wherever they lie.
    EXPECT_EQ(simple::Logger<0x4100420000ull>::GetLoggerName(), "AB");
    EXPECT_EQ(simple::Logger<0>::GetLoggerName(), "");
}

TEST(Logger, OneLoggerPerChannelAtLevelOff)
{
    EXPECT_EQ(simple::SMP_HTTP::SingleInstance(), simple::SMP_HTTP::SingleInstance());
    // A set merges equal pointers, so a size of 4 means that no two channels share a logger.
    const std::set<spdlog::logger*> loggers = {
        simple::SMP_HTTP::SingleInstance().get(), simple::CloudC::SingleInstance().get(),
        simple::EVSS_LOG::SingleInstance().get(), simple::MRCC_LOG::SingleInstance().get()};
    EXPECT_EQ(loggers.size(), 4u);
    for(spdlog::logger* logger : loggers)
    {
        EXPECT_EQ(logger->level(), spdlog::level::off) << logger->name();
        EXPECT_EQ(spdlog::get(logger->name()), nullptr) << logger->name(); // kept out of the registry
    }
    EXPECT_EQ(simple::CloudC::SingleInstance()->name(), "CloudC");
}

TEST(Logger, LevelOffWritesNothing)
{
    EXPECT_EQ(CaptureStdout(
                  []
                  {
                      WarnWithArguments<simple::SMP_HTTP>();
                      WarnWithArguments<simple::CloudC>();
                      WarnWithArguments<simple::EVSS_LOG>();
                      WarnWithArguments<simple::MRCC_LOG>();
                      simple::MRCC_LOG::Critical("{}", 1);
                  }),
              "");
    // The capture does see a channel whose level was lowered.
    auto logger = simple::EVSS_LOG::SingleInstance();
    // This changes the channel's one shared logger, hence the return to off below.
    logger->set_level(spdlog::level::warn);
    std::string written = CaptureStdout(
        [&]
        {
            simple::EVSS_LOG::Info("not this one");
            WarnWithArguments<simple::EVSS_LOG>();
            logger->flush();
        });
    logger->set_level(spdlog::level::off);
    EXPECT_EQ(written.find("not this one"), std::string::npos);
    EXPECT_NE(written.find("[EVSS_LOG] [warning] failed in handshake: example.org, caused by: 12291\n"),
              std::string::npos)
        << written;
    EXPECT_EQ(written.find('\x1b'), std::string::npos) << "no colours on a pipe";
}

// The sink decides on colours when the channel is made, so this channel is first used on a terminal.
TEST(Logger, TraceIsDimOnATerminal)
{
    using Channel = simple::Logger<simple::PackChannelName("TTY")>;
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    {
        StdoutRedirect redirect(slave);
        Channel::SingleInstance()->set_level(spdlog::level::trace);
        Channel::Trace("t{}", 1);
        Channel::SingleInstance()->flush();
    }
    // The slave is still open, so no end of file would come; the read stops once the master is
    // drained.
    std::string written = ReadAvailable(master);
    close(slave);
    close(master);
    // The dim sequence and its reset enclose the level's name alone, not the brackets or the
    // message.
    EXPECT_NE(written.find("[TTY] [\x1b[2mtrace\x1b[m] t1"), std::string::npos) << written;
}
