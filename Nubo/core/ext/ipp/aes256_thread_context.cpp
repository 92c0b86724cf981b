#include "Nubo/core/ext/ipp/aes256_thread_context.h"

#include "Nubo/core/ext/ipp/aes256_cbc.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

namespace ext::ipp::_details
{
namespace
{
// Fetched once per mode; kept for the life of the process, as the provider that serves it is.
const EVP_CIPHER* _Cipher(AesMode mode)
{
    static const EVP_CIPHER* cbc = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    static const EVP_CIPHER* ecb = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    return mode == AesMode::CBC ? cbc : ecb;
}

// A thread's context for one mode and direction.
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
    // A call with the key of the one before only sets the IV (CBC) or nothing (ECB): data comes in
    // runs under one key, and the key schedule costs as much as enciphering a short packet.
    EVP_CIPHER_CTX* Key(AesMode mode, const uint8_t* key, const uint8_t* iv, int encrypt)
    {
        if(_ctx == nullptr)
            return nullptr;
        const EVP_CIPHER* cipher = _bound ? nullptr : _Cipher(mode);
        if(!_bound && cipher == nullptr)
            return nullptr;
        bool same_key = _keyed && CRYPTO_memcmp(_key, key, sizeof(_key)) == 0;
        // ECB has no IV and keeps nothing between whole blocks: the keyed context goes on as is.
        if(same_key && mode == AesMode::ECB)
            return _ctx;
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
} // namespace

bool Aes256Run(AesMode mode, const uint8_t* key, const uint8_t* iv, const void* in, void* out, uint32_t len,
               bool encrypt)
{
    if(len % AES_BLOCK_SIZE != 0 || len > uint32_t(INT32_MAX))
        return false;
    // One per mode and direction, so a thread that deciphers and enciphers in turn, or speaks
    // both modes, keeps every schedule.
    thread_local ThreadContext contexts[2][2];
    EVP_CIPHER_CTX* ctx = contexts[int(mode)][encrypt].Key(mode, key, iv, encrypt);
    if(ctx == nullptr)
        return false;
    // Without padding and with whole blocks the update writes every byte and holds none back, so
    // there is nothing for a final call to write: the context stays open for the next call.
    int written = 0;
    if(EVP_CipherUpdate(ctx, static_cast<unsigned char*>(out), &written,
                        static_cast<const unsigned char*>(in), int(len)) != 1)
        return false;
    return uint32_t(written) == len;
}
} // namespace ext::ipp::_details
