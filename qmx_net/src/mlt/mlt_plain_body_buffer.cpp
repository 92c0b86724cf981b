/*
 * Moves a plain body between its fixed buffer and a packet. Outgoing, the body is copied in the
 * clear behind its seed and the seal notes where the cipher run lies; incoming, the ciphertext is
 * deciphered straight into the buffer. Both directions derive the IV from the seed through one
 * helper, so they agree on it. SetLength has to come before appending, because the length field
 * decides how much is padded and copied.
 */
#include "qmx_net/src/mlt/mlt_plain_body_buffer.h"

#include "Nubo/core/ext/ipp/aes256_cbc.h"
#include "Nubo/core/os/sec/cipher_init_vec.h"

#include <cstring>

namespace jxq
{
namespace
{
sec::_details::CipherInitVec<16> _Iv(uint32_t seed)
{
    sec::_details::CipherInitVec<16> iv;
    iv.Init(seed);
    return iv;
}
} // namespace

uint16_t MLT_PlainBodyBuffer::GetLength() const
{
    uint16_t len;
    std::memcpy(&len, _bytes, 2);
    return len;
}

void MLT_PlainBodyBuffer::SetLength(uint16_t len) { std::memcpy(_bytes, &len, 2); }

bool MLT_PlainBodyBuffer::AppendToPacketForCipher(Packet& packet, const sec::DataBlock<32, true>& key,
                                                  uint32_t seed, HeldSeal& seal)
{
    uint32_t len = GetLength();
    // Rounds up to whole cipher blocks: 47 bytes become 48, and 48 stay 48.
    uint32_t padded =
        (len + ext::ipp::AES_BLOCK_SIZE - 1) / ext::ipp::AES_BLOCK_SIZE * ext::ipp::AES_BLOCK_SIZE;
    // A length below 2 could not even count its own field.
    if(len < 2 || padded > MLT_Packet::PLAIN_BODY_MAX ||
       MLT_Packet::SEED_SIZE + padded > packet.GetBackRoom())
        return false;
    // The buffer starts uninitialised, so without this, stale memory would travel as padding.
    std::memset(_bytes + len, 0, padded - len);
    uint8_t* at = packet.Append(MLT_Packet::SEED_SIZE + padded);
    std::memcpy(at, &seed, MLT_Packet::SEED_SIZE);
    std::memcpy(at + MLT_Packet::SEED_SIZE, _bytes, padded);
    auto iv = _Iv(seed);
    static_assert(sizeof(iv.DWords) == sizeof(seal.iv));
    std::memcpy(seal.iv, iv.DWords, sizeof(seal.iv));
    seal.key = key.Bytes;
    seal.cipher_at = uint16_t(at + MLT_Packet::SEED_SIZE - packet.Data());
    seal.cipher_len = uint16_t(padded);
    return true;
}

bool MLT_PlainBodyBuffer::DecipherFromPacket(const uint8_t* body, uint16_t body_len,
                                             const sec::DataBlock<32, true>& key)
{
    if(body == nullptr || body_len < MLT_Packet::SEED_SIZE)
        return false;
    uint32_t cipher_len = body_len - MLT_Packet::SEED_SIZE;
    if(cipher_len == 0 || cipher_len > MLT_Packet::PLAIN_BODY_MAX ||
       cipher_len % ext::ipp::AES_BLOCK_SIZE != 0)
        return false;
    uint32_t seed;
    std::memcpy(&seed, body, MLT_Packet::SEED_SIZE);
    auto iv = _Iv(seed);
    if(!ext::ipp::Aes256CbcDecrypt(key.Bytes, reinterpret_cast<const uint8_t*>(iv.DWords),
                                   body + MLT_Packet::SEED_SIZE, _bytes, cipher_len))
        return false;
    // A wrong key can still decipher to bytes, so the length field is checked: 50 in 48 ciphertext
    // bytes is refused.
    return GetLength() <= cipher_len;
}
} // namespace jxq
