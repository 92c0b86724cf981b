#include "Nubo/core/ext/ipp/aes256_cbc.h"

#include <openssl/evp.h>

namespace ext::ipp
{
namespace
{
// Fetched once; kept for the life of the process, as the provider that serves it is.
const EVP_CIPHER* _Cipher()
{
    static const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    return cipher;
}

// A thread's context; EVP_CIPHER_CTX_free cleanses the key schedule it holds.
class ThreadContext
{
public:
    ThreadContext() : _ctx(EVP_CIPHER_CTX_new()) {}
    ~ThreadContext() { EVP_CIPHER_CTX_free(_ctx); }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    // The context keyed for one call; null on failure. The cipher is bound on the first call only,
    // later ones re-key it, which allocates nothing.
    EVP_CIPHER_CTX* Key(const uint8_t* key, const uint8_t* iv, int encrypt)
    {
        if(_ctx == nullptr)
            return nullptr;
        const EVP_CIPHER* cipher = _bound ? nullptr : _Cipher();
        if(!_bound && cipher == nullptr)
            return nullptr;
        if(EVP_CipherInit_ex2(_ctx, cipher, key, iv, encrypt, nullptr) != 1)
            return nullptr;
        _bound = true;
        EVP_CIPHER_CTX_set_padding(_ctx, 0);
        return _ctx;
    }

private:
    EVP_CIPHER_CTX* _ctx;
    bool _bound = false;
};

bool _Run(const uint8_t* key, const uint8_t* iv, const void* in, void* out, uint32_t len, int encrypt)
{
    if(len % AES_BLOCK_SIZE != 0 || len > uint32_t(INT32_MAX))
        return false;
    thread_local ThreadContext context;
    EVP_CIPHER_CTX* ctx = context.Key(key, iv, encrypt);
    if(ctx == nullptr)
        return false;
    int written = 0, tail = 0;
    auto* dst = static_cast<unsigned char*>(out);
    if(EVP_CipherUpdate(ctx, dst, &written, static_cast<const unsigned char*>(in), int(len)) != 1)
        return false;
    if(EVP_CipherFinal_ex(ctx, dst + written, &tail) != 1)
        return false;
    return uint32_t(written + tail) == len;
}
} // namespace

bool Aes256CbcEncrypt(const uint8_t key[AES256_KEY_SIZE], const uint8_t iv[AES_BLOCK_SIZE], const void* in,
                      void* out, uint32_t len)
{
    return _Run(key, iv, in, out, len, 1);
}

bool Aes256CbcDecrypt(const uint8_t key[AES256_KEY_SIZE], const uint8_t iv[AES_BLOCK_SIZE], const void* in,
                      void* out, uint32_t len)
{
    return _Run(key, iv, in, out, len, 0);
}
} // namespace ext::ipp
