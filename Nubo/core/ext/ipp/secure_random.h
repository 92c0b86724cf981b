#pragma once
// Random bytes fit for keys, nonces and initialisation-vector seeds: the kernel's getrandom(2),
// and OpenSSL's automatically seeded generator when the kernel cannot supply them.
//
// Threads: any number at once.
// On failure (both sources fail): false, and the buffer is unspecified.
#include <cstdint>

namespace ext::ipp
{
bool SecureRandomBytes(void* buffer, uint32_t len);
} // namespace ext::ipp
