/*
 * Holds SIGINT and SIGTERM blocked for the object's lifetime and takes them in 100 ms slices,
 * reading the caller's stop flag between slices.
 */
#include "src/launcher/signal_wait.h"

#include <pthread.h>

namespace qmx
{
namespace
{
constexpr long LOOK_NS = 100 * 1000 * 1000;
}

SignalWait::SignalWait()
{
    sigemptyset(&_signals);
    sigaddset(&_signals, SIGINT);
    sigaddset(&_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &_signals, &_previous);
}

SignalWait::~SignalWait() { pthread_sigmask(SIG_SETMASK, &_previous, nullptr); }

int SignalWait::Wait(const std::atomic<bool>& stop) const
{
    const timespec look = {0, LOOK_NS};
    while(!stop)
    {
        // A timeout or an interruption gives -1, which just leads back to the flag.
        int signal = sigtimedwait(&_signals, nullptr, &look);
        if(signal > 0)
            return signal;
    }
    return 0;
}
} // namespace qmx
