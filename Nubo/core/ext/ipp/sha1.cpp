#include "Nubo/core/ext/ipp/sha1.h"

#include <openssl/evp.h>

#include <cstring>

namespace ext::ipp
{
bool Sha1(const void* data, uint64_t len, uint8_t digest[SHA1_SIZE])
{
    unsigned int size = SHA1_SIZE;
    if(EVP_Digest(data, size_t(len), digest, &size, EVP_sha1(), nullptr) == 1)
        return true;
    std::memset(digest, 0, SHA1_SIZE);
    return false;
}
} // namespace ext::ipp
