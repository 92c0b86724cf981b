#include "Nubo/core/ext/ipp/sha256.h"

#include "Nubo/core/ext/ipp/evp_digest.h"

#include <openssl/evp.h>

namespace ext::ipp
{
bool Sha256(const void* data, uint64_t len, uint8_t digest[SHA256_SIZE])
{
    return _details::EvpDigest(EVP_sha256(), data, len, digest, SHA256_SIZE);
}
} // namespace ext::ipp
