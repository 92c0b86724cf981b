#pragma once
// How long a client of the embedded HTTP server may stay silent before its connection is closed,
// and the clock that measures it. Waits look at the clock every HTTP_SILENCE_CHECK_MS, so tests
// that replace the clock step past the limit without waiting for it.
#include <cstdint>

namespace inet
{
inline constexpr uint64_t HTTP_SILENCE_LIMIT_MS = 30000;
inline constexpr int HTTP_SILENCE_CHECK_MS = 250;

// Milliseconds on a monotonic clock (or on the clock a test installed).
uint64_t HttpSilenceClock();

namespace _details
{
// Installs the clock every server reads; null restores the monotonic clock.
void SetHttpSilenceClock(uint64_t (*now_ms)());
} // namespace _details
} // namespace inet
