/*
 * Hands the data to the shared EvpDigest helper with OpenSSL's SHA-512 method.
 */
#include "Nubo/core/ext/ipp/sha512.h"

#include "Nubo/core/ext/ipp/evp_digest.h"

#include <openssl/evp.h>

namespace ext::ipp
{
bool Sha512(const void* data, uint64_t len, uint8_t digest[SHA512_SIZE])
{
    return _details::EvpDigest(EVP_sha512(), data, len, digest, SHA512_SIZE);
}
} // namespace ext::ipp
