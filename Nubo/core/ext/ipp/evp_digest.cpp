/*
 * Hashes one buffer with a single OpenSSL call and checks the digest's length.
 */
#include "Nubo/core/ext/ipp/evp_digest.h"

#include <openssl/evp.h>

#include <cstring>

namespace ext::ipp::_details
{
bool EvpDigest(const evp_md_st* md, const void* data, uint64_t len, uint8_t* digest, uint32_t size)
{
    unsigned int written = size;
    // The length is compared after the write, so digest needs room for md's full output.
    if(EVP_Digest(data, size_t(len), digest, &written, md, nullptr) == 1 && written == size)
        return true;
    std::memset(digest, 0, size);
    return false;
}
} // namespace ext::ipp::_details
