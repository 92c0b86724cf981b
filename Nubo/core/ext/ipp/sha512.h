#pragma once
// SHA-512 (FIPS 180-4) through OpenSSL's EVP digests.
#include <cstdint>

namespace ext::ipp
{
constexpr uint32_t SHA512_SIZE = 64;

// Writes the 64-byte digest of the data. Threads: any number at once. On failure (OpenSSL cannot
// allocate its context): false, and the digest is all zero.
bool Sha512(const void* data, uint64_t len, uint8_t digest[SHA512_SIZE]);
} // namespace ext::ipp
