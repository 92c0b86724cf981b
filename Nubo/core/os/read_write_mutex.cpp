/*
 * Tracks the exclusive holder by thread id and depth, clearing the owner before unlocking so a
 * successor's id survives.
 */
#include "Nubo/core/os/read_write_mutex.h"

#include <pthread.h>

namespace os
{
void ReadWriteMutex::Lock()
{
    uint64_t self = uint64_t(pthread_self());
    if(_owner.load() != self)
    {
        _mutex.lock();
        _owner.store(self);
    }
    _count.fetch_add(1);
}

void ReadWriteMutex::Unlock()
{
    if(_count.fetch_sub(1) == 1)
    {
        _owner.store(0);
        _mutex.unlock();
    }
}
} // namespace os
