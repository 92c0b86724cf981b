#pragma once
// Watching the other threads of this process through /proc, for tests that must know that a
// thread really blocks or has really gone instead of guessing with a sleep.
#include <chrono>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace testing_support
{
// Yields until the condition holds; false when it still did not after the bound.
template <typename CONDITION>
bool WaitUntil(CONDITION holds, std::chrono::seconds bound = std::chrono::seconds(10))
{
    auto deadline = std::chrono::steady_clock::now() + bound;
    while(!holds())
    {
        if(std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

inline std::string TaskPath(uint32_t tid) { return "/proc/self/task/" + std::to_string(tid); }

// The thread has ended: the kernel no longer lists it.
inline bool TaskGone(uint32_t tid) { return access(TaskPath(tid).c_str(), F_OK) != 0; }

// The thread sleeps in the futex call: a lock or condition that blocks it.
inline bool InFutexWait(uint32_t tid)
{
    long call = -1;
    std::ifstream(TaskPath(tid) + "/syscall") >> call;
    return call == SYS_futex;
}
} // namespace testing_support
