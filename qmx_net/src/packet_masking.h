#pragma once
// Packet masking: the node's own scrambling of a datagram with a 32-bit key, which either travels
// in front of the masked bytes or follows from their count. Masking and unmasking are one
// operation. Everything here is wire format, the same on every node: changing a constant makes a
// node unable to read its peers' masked datagrams.
//
//   length-keyed:  0x30 0x2C, then the n bytes masked with MaskingLengthKey(n)
//   address-keyed: 0x12 0x44, key K (4 bytes, little-endian), then the n bytes masked with K, where K
//                  is the address signature (NetworkAddress::GetAddressSignature) of the sender's own
//                  external endpoint, so a receiver that sees the datagram come from that endpoint
//                  knows the sender named its real address.
//
// The bytes are taken in 4-byte words from the first one, each XORed with the key read as a
// little-endian 32-bit value; the 1 to 3 bytes left are XORed with the key's lowest, second and
// third byte in turn.
//
// Threads: pure functions; a buffer is masked by one thread at a time.
// On failure: nothing fails; a masked datagram too short for its form is the dispatcher's to drop.
#include <cstdint>
#include <cstring>

namespace jxq
{
constexpr uint8_t MASK_LENGTH_KEYED_0 = 0x30, MASK_LENGTH_KEYED_1 = 0x2C;
constexpr uint8_t MASK_ADDRESS_KEYED_0 = 0x12, MASK_ADDRESS_KEYED_1 = 0x44;
constexpr uint32_t MASK_LENGTH_KEYED_PREFIX = 2, MASK_ADDRESS_KEYED_PREFIX = 6;
// A first byte up to this one marks a masked datagram: no packet kind lies this low.
constexpr uint8_t MASKED_FIRST_BYTE_MAX = 0x30;

// The key of the length-keyed form for n masked bytes.
constexpr uint32_t MaskingLengthKey(uint32_t n) { return (n * 0x9E3779B1u) ^ 0xC3A5C85Cu; }
// The port's part of an address signature, from the port in host byte order.
constexpr uint32_t MaskingPortKey(uint16_t port) { return (uint32_t(port) * 0x85EBCA77u) ^ 0x27D4EB2Fu; }

namespace _details
{
// XORs the whole T-sized pieces from i on with `keys`, a T that holds the key in every word.
template <typename T>
inline __attribute__((always_inline)) void MaskWhole(uint8_t* data, uint32_t len, uint32_t& i, const T& keys)
{
    for(; i + sizeof(T) <= len; i += sizeof(T))
    {
        T w;
        std::memcpy(&w, data + i, sizeof(w));
        w ^= keys;
        std::memcpy(data + i, &w, sizeof(w));
    }
}

// From i, a multiple of 4, to the end: 8-byte words, then the bytes left.
inline __attribute__((always_inline)) void MaskRest(uint8_t* data, uint32_t len, uint32_t i, uint32_t key)
{
    MaskWhole(data, len, i, uint64_t(key) | uint64_t(key) << 32);
    for(uint32_t k = 0; i < len; i++, k++)
        data[i] ^= uint8_t(key >> (8 * (k & 3)));
}

// Beyond this many bytes, the widest blocks the processor has pay for a call through a pointer.
constexpr uint32_t MASK_INLINE_MAX = 256;

// Datagrams longer than MASK_INLINE_MAX, in blocks of the instruction set chosen at the first call.
void MaskLong(uint8_t* data, uint32_t len, uint32_t key);
} // namespace _details

// Masks (or unmasks) len bytes in place. Short datagrams, the most common, are masked here in
// 16-byte blocks every x86-64 processor has, without a call.
inline void MaskBytes(uint8_t* data, uint32_t len, uint32_t key)
{
    if(len > _details::MASK_INLINE_MAX)
        return _details::MaskLong(data, len, key);
    using Block = uint32_t __attribute__((vector_size(16)));
    uint32_t i = 0;
    _details::MaskWhole(data, len, i, Block{} | key);
    _details::MaskRest(data, len, i, key);
}
} // namespace jxq
