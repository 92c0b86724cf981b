/*
 * Finishes datagrams that were built in the clear: the cipher first, then a checksum over the
 * enciphered bytes. Apply does one datagram; SealEach does many and stops at the first it cannot
 * seal, so its answer is a count of leading datagrams.
 */
#include "qmx_net/src/held_seal.h"

#include "Nubo/core/ext/ipp/aes256_cbc_many.h"
#include "Nubo/core/os/crc.h"

#include <cstring>

namespace jxq
{
namespace
{
void WriteCheck(const HeldSeal& seal, uint8_t* bytes)
{
    // Runs after the cipher, while the four bytes at crc_at are still zero, since they are part of
    // the sum.
    uint32_t crc = os::crc32c(bytes, seal.len, 0);
    crc = os::crc32c(seal.crc_suffix, seal.crc_suffix_len, crc);
    std::memcpy(bytes + seal.crc_at, &crc, sizeof(crc));
}
} // namespace

bool HeldSeal::Fits() const
{
    return key && cipher_len % ext::ipp::AES_BLOCK_SIZE == 0 && uint32_t(cipher_at) + cipher_len <= len &&
           uint32_t(crc_at) + 4 <= len && (crc_suffix || !crc_suffix_len);
}

bool HeldSeal::Apply(uint8_t* bytes) const
{
    if(!Fits() || !ext::ipp::Aes256CbcEncrypt(key, iv, bytes + cipher_at, bytes + cipher_at, cipher_len))
        return false;
    WriteCheck(*this, bytes);
    return true;
}

uint32_t SealEach(const HeldSeal* const* seals, uint8_t* const* bytes, uint32_t count)
{
    constexpr uint32_t RUN = 64;
    ext::ipp::CbcBuffer buffers[RUN];
    uint32_t done = 0;
    while(done < count)
    {
        // A run: one key, at most RUN datagrams, each fitting.
        const uint8_t* key = seals[done]->key;
        uint32_t n = 0;
        for(; n < RUN && done + n < count; n++)
        {
            const HeldSeal& s = *seals[done + n];
            // Keys are compared by content when the pointers differ, so equal copies share a run.
            // A misfit in first place leaves n at 0, which ends the work.
            if(!s.Fits() || (s.key != key && std::memcmp(s.key, key, ext::ipp::AES256_KEY_SIZE) != 0))
                break;
            uint8_t* at = bytes[done + n] + s.cipher_at;
            buffers[n] = {s.iv, at, at, s.cipher_len};
        }
        if(n == 0 || !ext::ipp::Aes256CbcEncryptMany(key, buffers, n))
            return done;
        for(uint32_t i = done; i < done + n; i++)
            WriteCheck(*seals[i], bytes[i]);
        done += n;
    }
    return done;
}
} // namespace jxq
