#include "Nubo/core/os/critical_section.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace os
{
namespace
{
// Looks at a taken lock this many times before sleeping in it. Locks guarding short steps that many
// threads take in turn (a tunnel's, by its receiving threads) are mostly free again within a few
// hundred cycles, and a sleep costs the sleeper and the releaser a system call each.
constexpr int SPINS = 100;

inline void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
} // namespace

// Spins a little first, taking the lock as plainly held (1) when it comes free. Then marks it as
// wanted (2) and sleeps while it stays taken; whoever releases a wanted lock wakes one sleeper. A
// thread that takes it there keeps the mark, so that its release wakes the next one: at worst one
// wake-up too many.
void CriticalSection::LockContended()
{
    for(int i = 0; i < SPINS; i++)
    {
        Pause();
        uint32_t free = 0;
        if(_state.load(std::memory_order_relaxed) == 0 &&
           _state.compare_exchange_weak(free, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
    }
    while(_state.exchange(2, std::memory_order_acquire) != 0)
        syscall(SYS_futex, &_state, FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
}

void CriticalSection::WakeOne() { syscall(SYS_futex, &_state, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }
} // namespace os
