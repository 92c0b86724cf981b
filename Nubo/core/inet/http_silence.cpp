/*
 * Reads milliseconds through an atomic function pointer that starts on the steady clock, so
 * wall-clock changes don't shift the time and the clock can be swapped while other threads read
 * it.
 */
#include "Nubo/core/inet/http_silence.h"

#include <atomic>
#include <chrono>

namespace inet
{
namespace
{
uint64_t MonotonicMs()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::atomic<uint64_t (*)()> _clock{&MonotonicMs};
} // namespace

uint64_t HttpSilenceClock() { return _clock.load(std::memory_order_relaxed)(); }

namespace _details
{
void SetHttpSilenceClock(uint64_t (*now_ms)()) { _clock.store(now_ms ? now_ms : &MonotonicMs); }
} // namespace _details
} // namespace inet
