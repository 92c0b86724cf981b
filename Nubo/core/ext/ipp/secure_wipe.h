#pragma once
// Overwrites secret bytes (keys, seeds) with zeros in a way the compiler may not drop as a dead
// store: OpenSSL's OPENSSL_cleanse.
//
// Threads: any; the bytes belong to the caller.
// On failure: nothing fails.
#include <cstdint>

namespace ext::ipp
{
void SecureWipe(void* bytes, uint64_t len);
} // namespace ext::ipp
