#pragma once
// The per-thread OpenSSL contexts behind the AES-256 ciphers of this folder (CBC and ECB, no cipher
// padding): a thread keeps one context per mode and direction, so a call allocates nothing after
// the thread's first of that kind. A context is re-keyed only when a call brings another key than
// the one before it there; its key schedule, and the key it was made from, stay until then or
// until the thread ends, which cleanses them.
//
// Threads: any number at once; each thread uses its own contexts.
// On failure (a length that is not a multiple of 16 or past 2^31, OpenSSL without the cipher or
// out of memory on a thread's first call): false, and the output is unspecified.
#include <cstdint>

namespace ext::ipp::_details
{
enum class AesMode : uint8_t
{
    CBC = 0,
    ECB = 1,
};

// iv is ignored by ECB (null there). in and out may be the same bytes; any other overlap is not
// allowed.
bool Aes256Run(AesMode mode, const uint8_t* key, const uint8_t* iv, const void* in, void* out, uint32_t len,
               bool encrypt);
} // namespace ext::ipp::_details
