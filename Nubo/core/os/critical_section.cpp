#include "Nubo/core/os/critical_section.h"

namespace os
{
CriticalSection::CriticalSection()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(&_mutex); }

void CriticalSection::Lock()
{
    pthread_mutex_lock(&_mutex);
    uint64_t self = uint64_t(pthread_self());
    if(_owner == self)
        _depth++;
    else
        _owner = self, _depth = 1;
}

void CriticalSection::Unlock()
{
    if(--_depth == 0)
        _owner = 0;
    pthread_mutex_unlock(&_mutex);
}
} // namespace os
