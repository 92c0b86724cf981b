#pragma once
// fabric::NamespaceThread: a thread in a network namespace of its own, running what it is given.
// A namespace belongs to a thread: sockets made there, threads it starts and programs it runs
// live in it, and the namespace vanishes with the thread and what it started. The test thread
// never leaves its own namespace. Needs root (tests skip, saying why, without it).
//
// Threads: Run and Sh from any thread; they wait for the namespace thread to finish the task.
// On failure: Unshared() is false when the namespace could not be made; Sh answers false when the
// command failed.
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace fabric
{
class NamespaceThread
{
public:
    NamespaceThread() : _thread([this] { _Loop(); }) { _ready.get_future().wait(); }
    ~NamespaceThread()
    {
        Run([this] { _done = true; });
        _thread.join();
    }
    NamespaceThread(const NamespaceThread&) = delete;
    NamespaceThread& operator=(const NamespaceThread&) = delete;

    bool Unshared() const { return _unshared; }
    pid_t Tid() const { return _tid; }

    template <typename F> auto Run(F&& f) -> decltype(f())
    {
        std::packaged_task<decltype(f())()> task(std::forward<F>(f));
        auto result = task.get_future();
        {
            std::lock_guard<std::mutex> hold(_lock);
            _tasks.emplace_back([&task] { task(); });
        }
        _posted.notify_all();
        return result.get();
    }
    // A shell command run inside the namespace; true when it succeeded.
    bool Sh(const std::string& command)
    {
        return Run([&] { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; });
    }

private:
    std::promise<void> _ready;
    bool _unshared = false;
    pid_t _tid = 0;
    bool _done = false;
    std::mutex _lock;
    std::condition_variable _posted;
    std::deque<std::function<void()>> _tasks;
    std::thread _thread;

    void _Loop()
    {
        _unshared = unshare(CLONE_NEWNET) == 0;
        _tid = pid_t(syscall(SYS_gettid));
        _ready.set_value();
        while(!_done)
        {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> hold(_lock);
                _posted.wait(hold, [&] { return !_tasks.empty(); });
                task = std::move(_tasks.front());
                _tasks.pop_front();
            }
            task();
        }
    }
};
} // namespace fabric
