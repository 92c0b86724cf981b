#include "Nubo/core/ext/ipp/sha256.h"

#include <openssl/evp.h>

#include <cstring>

namespace ext::ipp
{
bool Sha256(const void* data, uint64_t len, uint8_t digest[SHA256_SIZE])
{
    unsigned int size = SHA256_SIZE;
    if(EVP_Digest(data, size_t(len), digest, &size, EVP_sha256(), nullptr) == 1)
        return true;
    std::memset(digest, 0, SHA256_SIZE);
    return false;
}
} // namespace ext::ipp
