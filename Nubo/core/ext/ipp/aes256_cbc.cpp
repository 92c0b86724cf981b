#include "Nubo/core/ext/ipp/aes256_cbc.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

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

// A thread's context for one direction; its key schedule and the key it was made from are
// cleansed when the thread ends.
class ThreadContext
{
public:
    ThreadContext() : _ctx(EVP_CIPHER_CTX_new()) {}
    ~ThreadContext()
    {
        OPENSSL_cleanse(_key, sizeof(_key));
        EVP_CIPHER_CTX_free(_ctx);
    }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    // The context keyed for one call; null on failure. The cipher is bound on the first call only.
    // A call with the key of the one before only sets the IV: a tunnel's packets come in runs
    // under one key, and the key schedule costs as much as enciphering a short packet.
    EVP_CIPHER_CTX* Key(const uint8_t* key, const uint8_t* iv, int encrypt)
    {
        if(_ctx == nullptr)
            return nullptr;
        const EVP_CIPHER* cipher = _bound ? nullptr : _Cipher();
        if(!_bound && cipher == nullptr)
            return nullptr;
        bool same_key = _keyed && CRYPTO_memcmp(_key, key, sizeof(_key)) == 0;
        _keyed = false;
        if(EVP_CipherInit_ex2(_ctx, cipher, same_key ? nullptr : key, iv, encrypt, nullptr) != 1)
            return nullptr;
        // Padding off stays off through later keys and IVs.
        if(!_bound)
            EVP_CIPHER_CTX_set_padding(_ctx, 0);
        _bound = true;
        if(!same_key)
            std::memcpy(_key, key, sizeof(_key));
        _keyed = true;
        return _ctx;
    }

private:
    EVP_CIPHER_CTX* _ctx;
    bool _bound = false;
    bool _keyed = false; // _key is the key of the context's schedule
    uint8_t _key[AES256_KEY_SIZE] = {};
};

bool _Run(const uint8_t* key, const uint8_t* iv, const void* in, void* out, uint32_t len, int encrypt)
{
    if(len % AES_BLOCK_SIZE != 0 || len > uint32_t(INT32_MAX))
        return false;
    // One per direction, so a thread that deciphers and enciphers in turn keeps both schedules.
    thread_local ThreadContext contexts[2];
    EVP_CIPHER_CTX* ctx = contexts[encrypt].Key(key, iv, encrypt);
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
