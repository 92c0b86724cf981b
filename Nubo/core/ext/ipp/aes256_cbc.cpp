/*
 * Binds the shared AES-256 runner to CBC, one function per direction.
 */
#include "Nubo/core/ext/ipp/aes256_cbc.h"

#include "Nubo/core/ext/ipp/aes256_thread_context.h"

namespace ext::ipp
{
bool Aes256CbcEncrypt(const uint8_t key[AES256_KEY_SIZE], const uint8_t iv[AES_BLOCK_SIZE], const void* in,
                      void* out, uint32_t len)
{
    // The runner sets the given IV again even when the key is unchanged, so chaining never carries
    // over between calls.
    return _details::Aes256Run(_details::AesMode::CBC, key, iv, in, out, len, true);
}

bool Aes256CbcDecrypt(const uint8_t key[AES256_KEY_SIZE], const uint8_t iv[AES_BLOCK_SIZE], const void* in,
                      void* out, uint32_t len)
{
    return _details::Aes256Run(_details::AesMode::CBC, key, iv, in, out, len, false);
}
} // namespace ext::ipp
