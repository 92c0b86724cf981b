#include "Nubo/core/os/critical_section.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace os
{
// Marks the lock as wanted (2) and sleeps while it stays taken; whoever releases a wanted lock
// wakes one sleeper. A thread that takes it here keeps the mark, so that its release wakes the
// next one: at worst one wake-up too many.
void CriticalSection::LockContended()
{
    while(_state.exchange(2, std::memory_order_acquire) != 0)
        syscall(SYS_futex, &_state, FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
}

void CriticalSection::WakeOne() { syscall(SYS_futex, &_state, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }
} // namespace os
