#pragma once
// Contact points: the 64-bit values by which an envelope names its recipients without naming
// them. A point comes from a 32-byte secret (the secret of a pair of users, a public key, a
// greeting secret), an epoch of network time (milliseconds >> 25, 28 bits) and a subband 0 to 3:
// two chained CRC-32s over the epoch, the subband and each half of the secret. A point is never
// 0 nor all ones (the tables' reserved keys).
//
// A sender picks the subband from a process-wide counter that every pick advances by a varying
// step (bits 16 to 31 of the secret's address); a receiver knows all four.
//
// Threads: pure functions; the counter is one atomic word.
// On failure: nothing fails.
#include <atomic>
#include <cstdint>

namespace jxq
{
namespace _details
{
// Set to the time in seconds when the library starts.
extern std::atomic<uint32_t> __ContactPointSubbandCounter;
} // namespace _details

constexpr uint32_t CONTACT_POINT_SUBBANDS = 4;
constexpr uint32_t CONTACT_POINT_EPOCH_SHIFT = 25; // of network milliseconds

uint64_t GetContactPointByEpochWithSubband(const void* secret, uint32_t len, uint32_t epoch,
                                           uint32_t subband);
uint64_t GetContactPointByEpoch(const void* secret, uint32_t len, uint32_t epoch);
} // namespace jxq
