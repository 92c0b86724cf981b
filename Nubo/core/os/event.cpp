#include "Nubo/core/os/event.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace os
{
namespace
{
void Wake(std::atomic<uint32_t>& word, int waiters)
{
    syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, waiters, nullptr, nullptr, 0);
}

// Sleeps while the word still reads `seen`, until woken or (unless null) the deadline: the bitset
// form takes an absolute time on the monotonic clock.
void SleepWhile(std::atomic<uint32_t>& word, uint32_t seen, const timespec* deadline)
{
    syscall(SYS_futex, &word, FUTEX_WAIT_BITSET_PRIVATE, seen, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

timespec Now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

bool Reached(const timespec& now, const timespec& deadline)
{
    return now.tv_sec != deadline.tv_sec ? now.tv_sec > deadline.tv_sec : now.tv_nsec >= deadline.tv_nsec;
}
} // namespace

void Event::Set()
{
    if(_word.fetch_or(SET) >= SLEEPER)
        Wake(_word, INT_MAX);
}

void Event::Reset() { _word.fetch_and(~SET); }

void Event::Pulse()
{
    if(_word.fetch_or(PULSE) >= SLEEPER)
        Wake(_word, 1);
}

uint32_t Event::_CountOut(uint32_t keep_pulse_if)
{
    uint32_t word = _word.load();
    uint32_t next;
    do
        next = word - SLEEPER;
    while(!_word.compare_exchange_weak(word, word & keep_pulse_if ? next : next & ~PULSE));
    return word;
}

bool Event::WaitSignal(uint32_t timeout_ms)
{
    const bool endless = timeout_ms == INFINITE;
    timespec deadline{};
    if(!endless)
    {
        // One deadline for the whole call: wake-ups that find no signal do not restart the timeout.
        deadline = Now();
        deadline.tv_sec += timeout_ms / 1000;
        deadline.tv_nsec += long(timeout_ms % 1000) * 1000000;
        if(deadline.tv_nsec >= 1000000000)
            deadline.tv_sec++, deadline.tv_nsec -= 1000000000;
    }
    uint32_t word = _word.load();
    for(;;)
    {
        if(word & SET)
            return true;
        if(timeout_ms == 0)
            return false;
        // Counted in before sleeping, so that a signaller knows to wake it; a change of the word in
        // between makes the sleep return at once.
        if(!_word.compare_exchange_weak(word, word + SLEEPER))
            continue;
        SleepWhile(_word, word + SLEEPER, endless ? nullptr : &deadline);
        if(endless)
        {
            // A pulse is taken on every wake-up; the set state is looked at again before sleeping.
            if(_CountOut(0) & PULSE)
                return true;
        }
        else
        {
            // The set state first, then the deadline, then the pulse.
            bool expired = Reached(Now(), deadline);
            word = _CountOut(expired ? ~0u : SET);
            if(word & SET)
                return true;
            if(expired)
                return false;
            if(word & PULSE)
                return true;
        }
        word = _word.load();
    }
}
} // namespace os
