/*
 * Starts a pthread for a Thread object and follows it to its end through _handle, the state both
 * sides share. _Create stores the handle last, _Run waits for it before calling the function, and
 * whichever side swaps it to zero detaches the thread. Nothing here joins, so WaitForEnding polls
 * the handle instead. Fence is a separate barrier built on an event and two counters.
 */
#include "Nubo/core/os/thread.h"

#include "Nubo/core/os/sleep.h"

#include <sched.h>
#include <unistd.h>

namespace os
{
namespace _details
{
thread_local uint32_t __Thread_Label = 0;
}

bool Thread::Create(Function func, void* arg, uint64_t cpu_mask, uint32_t stack_size)
{
    _func = func, _arg = arg;
    // _Run picks the call by _obj, so clearing it keeps a reused object from calling an earlier
    // member function.
    _obj = nullptr, _member = {};
    return _Create(cpu_mask, stack_size);
}

bool Thread::Create(void* obj, const rt::__ThisCallMemberFunctionPointer& member, void* arg,
                    uint64_t cpu_mask, uint32_t stack_size)
{
    _obj = obj, _member = member, _arg = arg;
    _func = nullptr;
    return _Create(cpu_mask, stack_size);
}

bool Thread::_Create(uint64_t cpu_mask, uint32_t stack_size)
{
    stop.store(false);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if(stack_size)
    {
        size_t size = stack_size < 8192 ? 8192 : stack_size;
        if(size < size_t(PTHREAD_STACK_MIN))
            size = PTHREAD_STACK_MIN;
        pthread_attr_setstacksize(&attr, size);
    }
    pthread_t handle;
    bool started = pthread_create(&handle, &attr, &_Run, this) == 0;
    pthread_attr_destroy(&attr);
    if(!started)
        return false;
    // The new thread waits until its handle is stored, so it is still "suspended" here.
    if(cpu_mask != NO_AFFINITY && cpu_mask != 0)
    {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        // Binds to one processor, the highest set bit: mask 6 has 61 leading zeros, so 63 - 61
        // selects CPU 2.
        CPU_SET(63 - __builtin_clzll(cpu_mask), &cpus);
        pthread_setaffinity_np(handle, sizeof(cpus), &cpus); // a refusal leaves the thread unbound
    }
    _handle.store(handle);
    return true;
}

void* Thread::_Run(void* p)
{
    auto* self = static_cast<Thread*>(p);
    pthread_t handle;
    do
    {
        handle = self->_handle.load();
        _details::Pause(10);
    } while(!handle);
    self->_tid.store(uint32_t(gettid()));
    uint32_t ret = self->_obj ? self->_member.Call(self->_obj, self->_arg) : self->_func(self->_arg);
    // The thread object may be gone by now, so this path must not touch self.
    if(ret == THREAD_OBJECT_DELETED_ON_RETURN)
        return nullptr;
    // Stored before the handle is cleared, so whoever sees IsRunning turn false reads the final
    // code.
    self->_exit_code.store(int(ret));
    // Whoever clears the handle detaches the thread: this thread, or TerminateForcely.
    if(self->_handle.exchange(0))
        __release_handle(handle);
    return nullptr;
}

bool Thread::WaitForEnding(uint32_t timeout_ms, bool force)
{
    constexpr uint32_t POLL = 100;
    // A timeout of 250 polls at 250 and 150 and stops at 50; one of 100 or less only looks once.
    for(uint32_t remaining = timeout_ms; remaining > POLL;)
    {
        if(!IsRunning())
            return true;
        _details::Pause(POLL);
        if(timeout_ms != INFINITE)
            remaining -= POLL;
    }
    // A last look, so that a thread that ended during the last poll is reported as ended.
    if(!IsRunning())
        return true;
    if(force)
        TerminateForcely();
    return false;
}

void Thread::TerminateForcely()
{
    if(pthread_t h = _handle.exchange(0))
    {
        pthread_cancel(h);
        pthread_detach(h);
    }
}

void Thread::SetPriority(int priority)
{
    if(pthread_t h = _handle.load())
    {
        sched_param param{};
        param.sched_priority = priority;
        pthread_setschedparam(h, SCHED_OTHER, &param); // a refusal leaves the priority as it was
    }
}

void Thread::Fence::Join()
{
    if(_participants < 2)
        return;
    // Must be read before this thread lowers _arrived, after which the last arrival may raise the
    // generation.
    uint32_t generation = _generation.load();
    if(_arrived.fetch_add(1) + 1 == _participants)
    {
        _released.Set();
        _arrived.fetch_sub(1);
        // The others must pass the event before it is reset, and the generation rises only then,
        // so none enters the next cycle on the old signal.
        while(_arrived.load() != 0)
            _details::Pause(1);
        _released.Reset();
        _generation.fetch_add(1);
        return;
    }
    _released.WaitSignal(Event::INFINITE);
    _arrived.fetch_sub(1);
    while(_generation.load() == generation)
        _details::Pause(1);
}
} // namespace os
