#pragma once
// SHA-256 (FIPS 180-4) through OpenSSL's EVP digests.
#include <cstdint>

namespace ext::ipp
{
constexpr uint32_t SHA256_SIZE = 32;

// Writes the 32-byte digest of the data. Threads: any number at once. On failure (OpenSSL cannot
// allocate its context): false, and the digest is all zero.
bool Sha256(const void* data, uint64_t len, uint8_t digest[SHA256_SIZE]);
} // namespace ext::ipp
