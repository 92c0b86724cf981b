/*
 * Computes SHA-256 in one call through EvpDigest, or piecewise on a context that Sha256Stream
 * keeps and restarts.
 */
#include "Nubo/core/ext/ipp/sha256.h"

#include "Nubo/core/ext/ipp/evp_digest.h"

#include <openssl/evp.h>

#include <cstring>

namespace ext::ipp
{
namespace
{
// Fetched once and kept for the life of the process, so starting a digest looks nothing up.
const EVP_MD* _Md()
{
    static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}
} // namespace

bool Sha256(const void* data, uint64_t len, uint8_t digest[SHA256_SIZE])
{
    return _details::EvpDigest(EVP_sha256(), data, len, digest, SHA256_SIZE);
}

Sha256Stream::Sha256Stream() : _ctx(EVP_MD_CTX_new()) { _Start(); }

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(_ctx); }

// The context and the method are checked before OpenSSL uses them.
void Sha256Stream::_Start() { _ok = _ctx && _Md() && EVP_DigestInit_ex2(_ctx, _Md(), nullptr) == 1; }

void Sha256Stream::Update(const void* data, uint64_t len)
{
    // After one failure further pieces are skipped, until Finalize reports it and starts again.
    if(_ok && len)
        _ok = EVP_DigestUpdate(_ctx, data, size_t(len)) == 1;
}

bool Sha256Stream::Finalize(uint8_t digest[SHA256_SIZE])
{
    unsigned int written = 0;
    bool ok = _ok && EVP_DigestFinal_ex(_ctx, digest, &written) == 1 && written == SHA256_SIZE;
    if(!ok)
        std::memset(digest, 0, SHA256_SIZE);
    // Runs after a failure too, so _ok describes the next digest; this one's result is kept in ok.
    _Start();
    return ok;
}
} // namespace ext::ipp
