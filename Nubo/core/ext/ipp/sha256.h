#pragma once
// SHA-256 (FIPS 180-4) through OpenSSL's EVP digests: in one call, or over pieces that lie apart
// (Sha256Stream), so a digest over several records needs no copy of them.
#include <cstdint>

struct evp_md_ctx_st;

namespace ext::ipp
{
constexpr uint32_t SHA256_SIZE = 32;

// Writes the 32-byte digest of the data. Threads: any number at once. On failure (OpenSSL cannot
// allocate its context): false, and the digest is all zero.
bool Sha256(const void* data, uint64_t len, uint8_t digest[SHA256_SIZE]);

// One digest at a time over pieces given in order: Update as often as needed, then Finalize,
// which also starts the next digest. The OpenSSL context is made once, with the object, so a
// digest allocates nothing.
// Threads: one thread at a time per object.
// On failure (OpenSSL cannot allocate or run the digest): Finalize answers false with an all-zero
// digest, and the next digest starts afresh.
class Sha256Stream
{
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void Update(const void* data, uint64_t len);
    [[nodiscard]] bool Finalize(uint8_t digest[SHA256_SIZE]);

private:
    evp_md_ctx_st* _ctx;
    bool _ok; // every step of the digest under way succeeded

    void _Start();
};
} // namespace ext::ipp
