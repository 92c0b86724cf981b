#pragma once
// qmx::SignalWait: how the program learns that it should stop. Made first in main, before any
// thread starts, it blocks SIGINT and SIGTERM, so every thread started later inherits the block
// and the signals stay pending for Wait, which takes them synchronously; nothing runs in a signal
// handler. Wait also returns once a stop flag is raised (the console's "quit"), which it looks at
// every 100 ms.
//
// Threads: made, waited on and destroyed by the main thread.
// On failure: a mask that cannot be set leaves the signals' default action, which ends the
// program at once.
#include <atomic>
#include <signal.h>

namespace qmx
{
class SignalWait
{
public:
    SignalWait();
    // Puts the mask back; a signal still pending then takes its default action.
    ~SignalWait();
    SignalWait(const SignalWait&) = delete;
    SignalWait& operator=(const SignalWait&) = delete;

    // The signal that arrived, or 0 when the flag ended the wait.
    int Wait(const std::atomic<bool>& stop) const;

private:
    sigset_t _signals;
    sigset_t _previous;
};
} // namespace qmx
