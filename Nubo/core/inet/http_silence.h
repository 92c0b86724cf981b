#pragma once
// How long a client of the embedded HTTP server may stay silent before its connection is closed,
// how long it may take to send a whole header block, and the clock that measures both. Waits look
// at the clock every HTTP_SILENCE_CHECK_MS, so tests that replace the clock step past the limits
// without waiting for them.
#include <cstdint>

namespace inet
{
inline constexpr uint64_t HTTP_SILENCE_LIMIT_MS = 30000;
// From the first byte of a request to the end of its header block, however steadily the bytes
// come: a client that trickles a header holds the connection no longer than this.
inline constexpr uint64_t HTTP_HEADER_DEADLINE_MS = 10000;
inline constexpr int HTTP_SILENCE_CHECK_MS = 250;

// Milliseconds on a monotonic clock (or on the clock a test installed).
uint64_t HttpSilenceClock();

namespace _details
{
// Installs the clock every server reads; null restores the monotonic clock.
void SetHttpSilenceClock(uint64_t (*now_ms)());
} // namespace _details
} // namespace inet
