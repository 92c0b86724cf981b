#pragma once
// SHA-1 (FIPS 180-4) through OpenSSL's EVP digests. Kept for the identifiers that mainline DHT peers
// expect to be SHA-1 values; it is no longer collision-resistant, so nothing secret rests on it.
#include <cstdint>

namespace ext::ipp
{
constexpr uint32_t SHA1_SIZE = 20;

// Writes the 20-byte digest of the data. Threads: any number at once. On failure (OpenSSL cannot
// allocate its context or offers no SHA-1): false, and the digest is all zero.
bool Sha1(const void* data, uint64_t len, uint8_t digest[SHA1_SIZE]);
} // namespace ext::ipp
