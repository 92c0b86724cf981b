/*
 * Hands the data to the shared EvpDigest helper with OpenSSL's SHA-1 method.
 */
#include "Nubo/core/ext/ipp/sha1.h"

#include "Nubo/core/ext/ipp/evp_digest.h"

#include <openssl/evp.h>

namespace ext::ipp
{
bool Sha1(const void* data, uint64_t len, uint8_t digest[SHA1_SIZE])
{
    return _details::EvpDigest(EVP_sha1(), data, len, digest, SHA1_SIZE);
}
} // namespace ext::ipp
