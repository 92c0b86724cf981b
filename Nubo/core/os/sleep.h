#pragma once
// os::Sleep, a sleep that a stop flag cuts short, and the pause behind every polling loop of the
// thread layer.
#include <atomic>
#include <cstdint>

namespace os
{
// Sleeps ms milliseconds. With a flag it sleeps in 32 ms slices and gives up (false) after the
// first slice that ends with the flag raised; the rest below 32 ms is slept without looking.
bool Sleep(uint32_t ms, const std::atomic<bool>* stop = nullptr);

namespace _details
{
// The wait of the calling thread's polling loops (os::Sleep, thread start and end polling, the
// fence, the deferred-deletion exit). Tests install a fake to step those loops without sleeping;
// null restores the real sleep. It is per thread, so no other thread is affected.
using PauseFunction = void (*)(uint32_t ms);
void SetPauseInThread(PauseFunction pause);
void Pause(uint32_t ms);
} // namespace _details
} // namespace os
