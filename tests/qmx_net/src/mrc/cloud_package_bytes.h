#pragma once
// Hand-written CBOR of the cloud backup's items, as the service sends them: the 50-byte package
// header with its fixed widths, packets and status responses, for the package and stream tests.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace mrc_test
{
using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for(const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes BigEndian(uint64_t value, int width)
{
    Bytes out;
    for(int i = width - 1; i >= 0; i--)
        out.push_back(uint8_t(value >> (8 * i)));
    return out;
}

inline Bytes HeaderBytes(uint32_t version, uint64_t start, uint64_t end, uint32_t count)
{
    return Cat({{0xD9, 0x03, 0xE9, 0xA4, 0x61, 'v', 0x1A},
                BigEndian(version, 4),
                {0x65},
                Text("start"),
                {0x1B},
                BigEndian(start, 8),
                {0x63},
                Text("end"),
                {0x1B},
                BigEndian(end, 8),
                {0x65},
                Text("count"),
                {0x1A},
                BigEndian(count, 4)});
}

// Tag 1002 over a byte string of these bytes (below 65536).
inline Bytes PacketBytes(const Bytes& message)
{
    Bytes head = message.size() < 24    ? Bytes{uint8_t(0x40 + message.size())}
                 : message.size() < 256 ? Bytes{0x58, uint8_t(message.size())}
                                        : Cat({{0x59}, BigEndian(message.size(), 2)});
    return Cat({{0xD9, 0x03, 0xEA}, head, message});
}
} // namespace mrc_test
