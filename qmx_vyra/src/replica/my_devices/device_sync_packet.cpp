/*
 * Builds and opens the encrypted packets of an account's devices, and packs their times into 48
 * bits. Composing pads the body, takes the checksum of the plain bytes and encrypts; opening
 * checks the size, decrypts and then compares the checksum. Both sides derive the vector from byte
 * 1, so that byte must be final before encryption.
 */
#include "qmx_vyra/src/replica/my_devices/device_sync_packet.h"

#include "Nubo/core/ext/ipp/aes256_cbc.h"
#include "Nubo/core/os/crc.h"
#include "Nubo/core/os/sec/cipher_init_vec.h"
#include "qmx_net/src/node_access_points.h"

#include <cstring>

namespace osn
{
namespace
{
void VectorOf(uint8_t byte1, uint8_t out[16])
{
    sec::_details::CipherInitVec<16> vector;
    vector.Init(byte1);
    std::memcpy(out, vector.DWords, 16);
}

bool SizeFits(uint8_t type, uint32_t length)
{
    switch(type)
    {
    case DEVICE_INFO: return length == DEVICE_INFO_SIZE;
    case DEVICE_LOGOUT:
    case DEVICE_ARCHIVE: return length == DEVICE_ACTION_SIZE;
    // Only a lower bound, as the exact size depends on the access points, which can be read only
    // after decryption.
    case DEVICE_ACCESS: return length >= DEVICE_ACCESS_HEAD + 4;
    default: return false;
    }
}
} // namespace

void PutDeviceTime(uint8_t out[6], int64_t network_ms)
{
    // The low five bits are lost: 1000 ms is stored as 31 and read back as 992.
    const uint64_t units = uint64_t(network_ms) >> 5;
    const auto low = uint32_t(units);
    const auto high = uint16_t(units >> 32);
    std::memcpy(out, &low, 4);
    std::memcpy(out + 4, &high, 2);
}

int64_t GetDeviceTime(const uint8_t in[6])
{
    uint32_t low;
    uint16_t high;
    std::memcpy(&low, in, 4);
    std::memcpy(&high, in + 4, 2);
    return int64_t((uint64_t(high) << 32 | low) << 5);
}

std::string ComposeDevicePacket(DevicePacketType type, const void* body, uint32_t length,
                                const uint8_t key[32])
{
    const uint32_t padded = (length + 15) / 16 * 16;
    std::string packet(DEVICE_PACKET_HEADER + padded, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(packet.data());
    bytes[0] = DEVICE_PACKET_KIND;
    // Padding is at most 15, so it fits the low nibble beside the type: a 170-byte device
    // information body is padded to 176, which gives 0x16.
    bytes[1] = uint8_t(type | (padded - length));
    const uint32_t crc = os::crc32c(body, length, 0);
    std::memcpy(bytes + 2, &crc, 4);
    std::memcpy(bytes + DEVICE_PACKET_HEADER, body, length);
    uint8_t vector[16];
    VectorOf(bytes[1], vector);
    if(!ext::ipp::Aes256CbcEncrypt(key, vector, bytes + DEVICE_PACKET_HEADER, bytes + DEVICE_PACKET_HEADER,
                                   padded))
        return {};
    return packet;
}

bool OpenDevicePacket(const void* packet, uint32_t length, const uint8_t key[32], DevicePacketType& type,
                      std::string& body)
{
    const auto* bytes = static_cast<const uint8_t*>(packet);
    if(length <= DEVICE_PACKET_HEADER || bytes[0] != DEVICE_PACKET_KIND ||
       (length - DEVICE_PACKET_HEADER) % 16)
        return false;
    const uint32_t padded = length - DEVICE_PACKET_HEADER;
    // Cannot wrap below zero: the checks above leave at least one 16-byte block, and the nibble
    // takes off at most 15.
    const uint32_t size = padded - (bytes[1] & 0x0F);
    type = DevicePacketType(bytes[1] & 0xF0);
    if(!SizeFits(type, size))
        return false;
    uint8_t vector[16];
    VectorOf(bytes[1], vector);
    // Decryption writes whole blocks, so the body holds the padding until it is cut to size below.
    body.resize(padded);
    if(!ext::ipp::Aes256CbcDecrypt(key, vector, bytes + DEVICE_PACKET_HEADER, body.data(), padded))
        return false;
    body.resize(size);
    uint32_t crc;
    std::memcpy(&crc, bytes + 2, 4);
    // CBC decryption does not notice a wrong key or changed bytes by itself; this comparison does.
    if(os::crc32c(body.data(), size, 0) != crc)
        return false;
    if(type != DEVICE_ACCESS)
        return true;
    jxq::NodeAccessPoints aps{};
    // GetSize is asked with just the first three bytes filled in; SizeFits has made sure that at
    // least four are there.
    std::memcpy(aps.Bytes, body.data() + DEVICE_ACCESS_HEAD, std::min<size_t>(3, size - DEVICE_ACCESS_HEAD));
    return DEVICE_ACCESS_HEAD + aps.GetSize() == size;
}
} // namespace osn
