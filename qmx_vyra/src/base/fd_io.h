#pragma once
// Whole reads and writes on a file descriptor, resumed after interruptions and short transfers.
//
// Threads: any; the descriptor belongs to the caller.
// On failure (an error, or the end of the file before len bytes): false; part may have moved.
#include <cstddef>
#include <cstdint>

namespace osn
{
bool WriteAllBytes(int fd, const void* data, uint64_t len);
bool ReadAllBytes(int fd, void* data, uint64_t len);
} // namespace osn
