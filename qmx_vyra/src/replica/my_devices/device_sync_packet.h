#pragma once
// The 'M' packets (kind 77) by which the devices of one account tell each other about
// themselves:
//   0 77, 1 packet type (high nibble) and padding count (low nibble), 2 CRC-32C of the plain
//   body (u32), 6 the body padded with zeros to a multiple of 16 and encrypted with AES-256-CBC
//   under the account's device secret, the vector seeded with byte 1.
// Types: 0x10 device information (170 bytes), 0x20 access points (26 bytes and the access
// points, exactly their size), 0x30 remote logout and 0x40 archive (26 bytes each). Every body
// begins with a time (48 bits of 32 ms units) and the 20-byte device id it is about.
//
// Threads: pure functions.
// On failure: OpenDevicePacket answers false for a packet of a wrong size, type or checksum, or
// one that does not decrypt; the outputs are then unspecified.
#include <cstdint>
#include <string>

namespace osn
{
constexpr uint8_t DEVICE_PACKET_KIND = 77; // 'M'

enum DevicePacketType : uint8_t
{
    DEVICE_INFO = 0x10,
    DEVICE_ACCESS = 0x20,
    DEVICE_LOGOUT = 0x30,
    DEVICE_ARCHIVE = 0x40,
};

constexpr uint32_t DEVICE_PACKET_HEADER = 6;
constexpr uint32_t DEVICE_INFO_SIZE = 170;
constexpr uint32_t DEVICE_ACTION_SIZE = 26;
constexpr uint32_t DEVICE_ACCESS_HEAD = 26; // before the access points

// The 48-bit time fields: network milliseconds >> 5, low 32 bits then 16, little-endian.
void PutDeviceTime(uint8_t out[6], int64_t network_ms);
int64_t GetDeviceTime(const uint8_t in[6]);

std::string ComposeDevicePacket(DevicePacketType type, const void* body, uint32_t length,
                                const uint8_t key[32]);
bool OpenDevicePacket(const void* packet, uint32_t length, const uint8_t key[32], DevicePacketType& type,
                      std::string& body);
} // namespace osn
