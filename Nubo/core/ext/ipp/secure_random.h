#pragma once
// Random bytes fit for keys, nonces and initialisation-vector seeds: the kernel's getrandom(2),
// and OpenSSL's automatically seeded generator when the kernel cannot supply them.
//
// SecureRandomWord hands out one word at a time from a small reserve each thread draws from
// SecureRandomBytes at once, so most words cost no system call (a packet's IV seed, say); a
// forked child never hands out what its parent's reserve held, and no word is handed out twice.
//
// Threads: any number at once; each thread has a reserve of its own.
// On failure (both sources fail): false, and the buffer or word is unspecified.
#include <cstdint>

namespace ext::ipp
{
bool SecureRandomBytes(void* buffer, uint32_t len);
bool SecureRandomWord(uint32_t& word);
} // namespace ext::ipp
