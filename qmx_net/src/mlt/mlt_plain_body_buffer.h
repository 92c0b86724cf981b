#pragma once
// jxq::MLT_PlainBodyBuffer: one tunnel packet's plain body (mlt_packet.h) in a fixed 2048-byte
// buffer, and its AES-256-CBC cipher: the IV comes from the packet's 32-bit seed through
// sec::_details::CipherInitVec<16>; the plain body is zero-padded to whole blocks, and the plain
// length field keeps the unpadded length. The body is enciphered where it lies in the packet, by
// its seal (held_seal.h), so that a batch of packets can be enciphered together.
//
// Threads: a value on its user's stack.
// On failure: false; a body that does not fit, a ciphertext of the wrong size or a plain length
// longer than the ciphertext. Nothing is appended to a packet on failure.
#include "Nubo/core/os/sec/data_block.h"
#include "qmx_net/src/held_seal.h"
#include "qmx_net/src/mlt/mlt_packet.h"
#include "qmx_net/src/packet.h"

#include <cstdint>

namespace jxq
{
class MLT_PlainBodyBuffer
{
public:
    uint8_t* Data() { return _bytes; }
    const uint8_t* Data() const { return _bytes; }
    // The plain length field.
    uint16_t GetLength() const;
    void SetLength(uint16_t len);

    // Pads the body with zeros, then appends the seed and the padded body, still in the clear, to
    // the packet, and describes its cipher in the seal (key and IV; the check is the caller's).
    bool AppendToPacketForCipher(Packet& packet, const sec::DataBlock<32, true>& key, uint32_t seed,
                                 HeldSeal& seal);
    // The body of a packet: the seed, then 16·k ciphertext bytes, k ≥ 1, at most 2048.
    bool DecipherFromPacket(const uint8_t* body, uint16_t body_len, const sec::DataBlock<32, true>& key);

private:
    alignas(16) uint8_t _bytes[MLT_Packet::PLAIN_BODY_MAX];
};
} // namespace jxq
