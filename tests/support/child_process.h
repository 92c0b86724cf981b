#pragma once
// Real programs that tests drive or talk to: CommandOutput runs a command line through the shell
// and answers what it wrote; ChildProcess keeps a server program (Python's http.server, openssl
// s_server) running while the test talks to it, and reads what it prints, such as its port.
//
// Threads: one thread per object. ChildProcess's destructor ends the program it started (by its
// process id) and waits for it.
// On failure: CommandOutput answers what was written before the command failed; a ChildProcess
// that could not start reads nothing.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testing_support
{
// Standard output of the command line (add 2>&1 for its errors too), and its exit status.
struct CommandResult
{
    std::string output;
    int status = -1;
};

inline CommandResult CommandOutput(const std::string& command_line)
{
    CommandResult result;
    FILE* pipe = popen(command_line.c_str(), "r");
    if(!pipe)
        return result;
    char chunk[4096];
    for(size_t n; (n = fread(chunk, 1, sizeof(chunk), pipe)) > 0;)
        result.output.append(chunk, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class ChildProcess
{
public:
    // Runs the program (looked up in PATH) with the arguments, its standard output and error on a
    // pipe the test reads.
    explicit ChildProcess(const std::vector<std::string>& arguments)
    {
        int out[2];
        if(pipe(out) != 0)
            return;
        std::vector<char*> argv;
        for(const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&files, out[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&files, out[0]);
        if(posix_spawnp(&_pid, argv[0], &files, nullptr, argv.data(), environ) != 0)
            _pid = -1;
        posix_spawn_file_actions_destroy(&files);
        close(out[1]);
        _out = out[0];
    }
    ~ChildProcess()
    {
        if(_pid > 0)
        {
            kill(_pid, SIGTERM);
            waitpid(_pid, nullptr, 0);
        }
        if(_out != -1)
            close(_out);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads what the program prints until it has printed pattern (answering everything read so
    // far, the pattern included), or until it ends or timeout_ms pass without output (answering
    // what it printed, without the pattern).
    std::string ReadUntil(const std::string& pattern, int timeout_ms = 10000)
    {
        while(_printed.find(pattern) == std::string::npos && _ReadMore(timeout_ms))
        {
        }
        return _printed;
    }

    // One read of what the program printed within timeout_ms; false once it has ended or stayed
    // silent. A test waiting on another program reads this one too, so that it never blocks on a
    // full pipe meanwhile.
    bool ReadOnce(int timeout_ms) { return _ReadMore(timeout_ms); }
    const std::string& Printed() const { return _printed; }

    // The number the program prints right after marker (such as its port), or 0.
    unsigned long NumberAfter(const std::string& marker)
    {
        size_t at = ReadUntil(marker).find(marker);
        if(at == std::string::npos)
            return 0;
        size_t digits = at + marker.size();
        // The digits are complete once something else follows them.
        while(_printed.find_first_not_of("0123456789", digits) == std::string::npos && _ReadMore(10000))
        {
        }
        return std::strtoul(_printed.c_str() + digits, nullptr, 10);
    }

private:
    pid_t _pid = -1;
    int _out = -1;
    std::string _printed;

    bool _ReadMore(int timeout_ms)
    {
        pollfd watch = {_out, POLLIN, 0};
        char chunk[4096];
        ssize_t n = 0;
        if(_out != -1 && poll(&watch, 1, timeout_ms) == 1 && (n = read(_out, chunk, sizeof(chunk))) > 0)
            _printed.append(chunk, size_t(n));
        return n > 0;
    }
};
} // namespace testing_support
