#pragma once
// launcher_test::NodeProcess: the program Quorvel run as a child process, its standard input a
// pipe the test types into and its standard output and error one pipe the test reads, line by
// line, until the line it waits for comes or a deadline passes. The child inherits the calling
// thread's network namespace, so a namespace thread can start one inside its namespace.
//
// Threads: one test thread drives it; the constructor may run on another (a namespace thread).
// On failure: Started() is false when the program could not be run; waits answer an empty
// optional at their deadline; the destructor kills a child that is still running.
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace launcher_test
{
// Long enough for a node under a sanitizer on a loaded machine; nothing waits it out on success.
constexpr auto WAIT = std::chrono::seconds(60);

// The program's last line once it stopped every thread it started. ThreadSanitizer runs a thread
// of its own from the first thread on, which the program lists as still running.
#ifdef __SANITIZE_THREAD__
constexpr const char* STOPPED = "[APP]: Node stopped, but other threads still run: Quorvel";
#else
constexpr const char* STOPPED = "[APP]: Node stopped";
#endif

class NodeProcess
{
public:
    // The program with its arguments, in the working folder given (the test's own when empty),
    // with the environment entries given ("NAME=VALUE"; "NAME" alone removes it) over the test's.
    NodeProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
                const std::string& folder = {})
    {
        int in[2], out[2];
        if(pipe2(in, O_CLOEXEC) != 0)
            return;
        if(pipe2(out, O_CLOEXEC) != 0)
        {
            close(in[0]);
            close(in[1]);
            return;
        }
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&files, out[1], STDERR_FILENO);
        if(!folder.empty())
            posix_spawn_file_actions_addchdir_np(&files, folder.c_str());
        std::vector<std::string> args = {QUORVEL_PROGRAM};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<std::string> env = Environment(environment);
        if(posix_spawn(&_pid, QUORVEL_PROGRAM, &files, nullptr, Pointers(args).data(),
                       Pointers(env).data()) != 0)
            _pid = 0;
        posix_spawn_file_actions_destroy(&files);
        close(in[0]);
        close(out[1]);
        _input = in[1];
        _output = out[0];
        if(_pid)
            _exit_fd = int(syscall(SYS_pidfd_open, _pid, 0));
    }
    ~NodeProcess()
    {
        if(_pid && !_status)
        {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
        for(int fd : {_input, _output, _exit_fd})
            if(fd >= 0)
                close(fd);
    }
    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;

    bool Started() const { return _pid > 0 && _exit_fd >= 0; }

    // The first line after line `from` that holds `text`; `at` receives its index.
    std::optional<std::string> WaitForLine(const std::string& text, size_t from = 0, size_t* at = nullptr,
                                           std::chrono::milliseconds bound = WAIT)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for(size_t i = from;; i++)
        {
            while(i >= _lines.size())
                if(!_ReadSome(deadline))
                    return std::nullopt;
            if(_lines[i].find(text) != std::string::npos)
            {
                if(at)
                    *at = i;
                return _lines[i];
            }
        }
    }
    // One line on standard input.
    bool Type(const std::string& line)
    {
        std::string text = line + "\n";
        return write(_input, text.data(), text.size()) == ssize_t(text.size());
    }
    void CloseInput()
    {
        close(_input);
        _input = -1;
    }
    bool Signal(int signal) const { return kill(_pid, signal) == 0; }
    // The exit status (128 + the signal for a child that a signal ended), once it has ended within
    // the bound; everything it wrote is read by then.
    std::optional<int> WaitForExit(std::chrono::milliseconds bound = WAIT)
    {
        pollfd ended = {_exit_fd, POLLIN, 0};
        if(!_status && poll(&ended, 1, int(bound.count())) == 1)
        {
            int status = 0;
            waitpid(_pid, &status, 0);
            _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            while(_ReadSome(std::chrono::steady_clock::now() + WAIT))
                ;
        }
        return _status;
    }
    const std::vector<std::string>& Lines() const { return _lines; }
    std::string Output() const
    {
        std::string all;
        for(const std::string& line : _lines)
            all += line + "\n";
        return all + _partial;
    }

private:
    pid_t _pid = 0;
    int _input = -1, _output = -1, _exit_fd = -1;
    std::optional<int> _status;
    std::vector<std::string> _lines;
    std::string _partial;

    static std::vector<std::string> Environment(const std::vector<std::string>& changes)
    {
        std::vector<std::string> env;
        for(char** e = environ; *e; e++)
            env.emplace_back(*e);
        for(const std::string& change : changes)
        {
            std::string name = change.substr(0, change.find('='));
            std::erase_if(env, [&](const std::string& e)
                          { return e.compare(0, name.size() + 1, name + "=") == 0; });
            if(change.find('=') != std::string::npos)
                env.push_back(change);
        }
        return env;
    }
    static std::vector<char*> Pointers(std::vector<std::string>& texts)
    {
        std::vector<char*> pointers;
        for(std::string& t : texts)
            pointers.push_back(t.data());
        pointers.push_back(nullptr);
        return pointers;
    }
    // False at the end of the output or at the deadline.
    bool _ReadSome(std::chrono::steady_clock::time_point deadline)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd readable = {_output, POLLIN, 0};
        if(left.count() <= 0 || poll(&readable, 1, int(left.count())) != 1)
            return false;
        char buffer[4096];
        ssize_t n = read(_output, buffer, sizeof(buffer));
        if(n <= 0)
            return false;
        _partial.append(buffer, size_t(n));
        for(size_t end; (end = _partial.find('\n')) != std::string::npos; _partial.erase(0, end + 1))
            _lines.push_back(_partial.substr(0, end));
        return true;
    }
};
} // namespace launcher_test

namespace launcher_test
{
// What the up line says: "[APP]: Node up on UDP port P ... as ID, ...".
struct NodeUp
{
    int port = 0;
    std::string id;
};

inline std::optional<NodeUp> WaitUntilUp(NodeProcess& node)
{
    std::optional<std::string> line = node.WaitForLine("[APP]: Node up on UDP port ");
    if(!line)
        return std::nullopt;
    NodeUp up;
    size_t at = line->find(" as ");
    up.port = std::atoi(line->c_str() + line->find("UDP port ") + std::strlen("UDP port "));
    if(at != std::string::npos)
        up.id = line->substr(at + 4, 40);
    return up;
}
} // namespace launcher_test
