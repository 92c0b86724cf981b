#pragma once
// os::Thread: a thread object that runs a plain function, a member function or a callable with one
// argument. Threads stop cooperatively: the owner raises `stop`, the thread's function polls it
// (usually through os::Sleep) and returns, and the owner waits with WaitForEnding. The destructor
// neither stops nor waits: the owner must have ended the thread first.
#include "Nubo/core/os/event.h"
#include "Nubo/core/rt/mem_alloc.h"
#include "Nubo/core/rt/member_function.h"

#include <atomic>
#include <concepts>
#include <cstdint>
#include <pthread.h>
#include <type_traits>
#include <utility>

namespace os
{
namespace _details
{
extern thread_local uint32_t __Thread_Label;
}

class Thread
{
public:
    using Function = uint32_t (*)(void* arg);
    static constexpr uint64_t NO_AFFINITY = ~0ull;
    static constexpr uint32_t INFINITE = 0xFFFFFFFF;
    // A thread function answering this has deleted its thread object or taken over its clean-up.
    static constexpr uint32_t THREAD_OBJECT_DELETED_ON_RETURN = 0xFEED9038;

    std::atomic<bool> stop{false}; // raised by the owner, polled by the thread; cleared at each start

    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool Create(Function func, void* arg = nullptr, uint64_t cpu_mask = NO_AFFINITY, uint32_t stack_size = 0);
    bool Create(void* obj, const rt::__ThisCallMemberFunctionPointer& member, void* arg = nullptr,
                uint64_t cpu_mask = NO_AFFINITY, uint32_t stack_size = 0);
    // Runs a heap copy of the callable; IsRunning tells whether the thread started.
    template <std::invocable T>
    Thread& Create(T&& callable, uint64_t cpu_mask = NO_AFFINITY, uint32_t stack_size = 0);
    // Fire-and-forget: the thread owns its thread object and deletes it when the callable returns.
    template <std::invocable T>
    static void YieldRun(T&& callable, uint64_t cpu_mask = NO_AFFINITY, uint32_t stack_size = 0);

    // True when the thread was seen to end within timeout_ms (INFINITE waits for ever), polling
    // every 100 ms; with force a thread still running at the end is cancelled.
    bool WaitForEnding(uint32_t timeout_ms = INFINITE, bool force = false);
    void TerminateForcely();
    bool IsRunning() const { return _handle.load() != 0; }
    int GetExitCode() const { return _exit_code.load(); }
    uint32_t GetId() const { return _tid.load(); }
    void SetPriority(int priority);

    static void SetLabel(uint32_t label) { _details::__Thread_Label = label; }
    static uint32_t GetLabel() { return _details::__Thread_Label; }
    static void __release_handle(pthread_t handle) { pthread_detach(handle); }

    class Fence;

private:
    void* _arg = nullptr;
    void* _obj = nullptr;
    rt::__ThisCallMemberFunctionPointer _member;
    Function _func = nullptr;
    std::atomic<pthread_t> _handle{0}; // set exactly while a started thread has not finished
    std::atomic<uint32_t> _tid{0};
    std::atomic<int> _exit_code{-1};

    bool _Create(uint64_t cpu_mask, uint32_t stack_size);
    static void* _Run(void* self);

    template <typename T> static uint32_t _RunCallable(void* copy);
    template <typename T> struct _YieldBlock;
    template <typename T> static uint32_t _RunYield(void* block);
};

// A reusable barrier for N threads: Join returns once all N have arrived, and the same threads
// can join again for the next cycle.
class Thread::Fence
{
    std::atomic<uint32_t> _generation{0};
    uint32_t _participants;
    std::atomic<uint32_t> _arrived{0};
    Event _released;

public:
    explicit Fence(uint32_t participants) : _participants(participants) {}
    void Join();
};

template <typename T> uint32_t Thread::_RunCallable(void* copy)
{
    auto* fn = static_cast<T*>(copy);
    uint32_t ret = 0;
    if constexpr(std::is_void_v<std::invoke_result_t<T&>>)
        (*fn)();
    else
        ret = uint32_t((*fn)());
    delete fn;
    return ret;
}

template <std::invocable T> Thread& Thread::Create(T&& callable, uint64_t cpu_mask, uint32_t stack_size)
{
    using F = std::decay_t<T>;
    F* copy = rt::New<F>(std::forward<T>(callable));
    if(copy && !Create(&_RunCallable<F>, copy, cpu_mask, stack_size))
        delete copy;
    return *this;
}

template <typename T> struct Thread::_YieldBlock
{
    T callable;
    Thread* thread;
};

template <typename T> uint32_t Thread::_RunYield(void* block)
{
    auto* b = static_cast<_YieldBlock<T>*>(block);
    b->callable();
    if(pthread_t h = b->thread->_handle.exchange(0))
        __release_handle(h);
    delete b->thread;
    delete b;
    return THREAD_OBJECT_DELETED_ON_RETURN;
}

template <std::invocable T> void Thread::YieldRun(T&& callable, uint64_t cpu_mask, uint32_t stack_size)
{
    using F = std::decay_t<T>;
    Thread* thread = rt::New<Thread>();
    if(!thread)
        return;
    auto* block = rt::New<_YieldBlock<F>>(_YieldBlock<F>{std::forward<T>(callable), thread});
    if(block && thread->Create(&_RunYield<F>, block, cpu_mask, stack_size))
        return;
    delete block;
    delete thread;
}
} // namespace os
