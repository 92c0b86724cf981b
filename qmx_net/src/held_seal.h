#pragma once
// jxq::HeldSeal: what a datagram built in the clear still needs before it may leave (a tunnel
// packet's cipher and check): its bytes at [cipher_at, cipher_at + cipher_len) enciphered in place
// with AES-256-CBC under key and iv, then the CRC-32C of the whole datagram followed by the
// crc_suffix bytes, written at crc_at (where the datagram holds zeros until then). A batch of held
// datagrams is sealed together, several ciphers side by side; the bytes are those of sealing each
// alone.
//
// Threads: a value; key and crc_suffix are the builder's and must stay until the datagram is sealed.
// On failure: false when the places do not fit the datagram or the cipher fails; the datagram must
// then not leave.
#include <cstdint>

namespace jxq
{
struct HeldSeal
{
    const void* datagram = nullptr; // the bytes the seal was made for, before any copy
    uint32_t len = 0;               // their length
    const uint8_t* key = nullptr;   // 32 bytes
    uint8_t iv[16] = {};
    uint16_t cipher_at = 0, cipher_len = 0;
    uint16_t crc_at = 0;
    const uint8_t* crc_suffix = nullptr;
    uint16_t crc_suffix_len = 0;

    bool Fits() const;
    // Seals `bytes`, the datagram or a copy of it.
    bool Apply(uint8_t* bytes) const;
};

// Seals bytes[i] by *seals[i], the ciphers of a run under one key at once; answers how many
// leading datagrams were sealed, count when all were.
uint32_t SealEach(const HeldSeal* const* seals, uint8_t* const* bytes, uint32_t count);
} // namespace jxq
