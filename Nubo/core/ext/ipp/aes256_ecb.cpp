/*
 * Binds the shared AES-256 runner to ECB, one function per direction.
 */
#include "Nubo/core/ext/ipp/aes256_ecb.h"

#include "Nubo/core/ext/ipp/aes256_thread_context.h"

namespace ext::ipp
{
bool Aes256EcbEncrypt(const uint8_t key[AES256_KEY_SIZE], const void* in, void* out, uint32_t len)
{
    // No IV is needed because blocks are not chained; equal input blocks give equal output blocks.
    return _details::Aes256Run(_details::AesMode::ECB, key, nullptr, in, out, len, true);
}

bool Aes256EcbDecrypt(const uint8_t key[AES256_KEY_SIZE], const void* in, void* out, uint32_t len)
{
    return _details::Aes256Run(_details::AesMode::ECB, key, nullptr, in, out, len, false);
}
} // namespace ext::ipp
