#pragma once
// Small makers shared by the gossip data tests: keys, items of known bytes and little-endian
// datagrams written field by field.
#include "Nubo/core/ext/ipp/sha256.h"
#include "qmx_net/src/gdp/gdp_base.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gdp_test
{
inline jxq::HashValue HashOf(const std::string& bytes)
{
    jxq::HashValue h;
    ext::ipp::Sha256(bytes.data(), bytes.size(), h.Bytes);
    return h;
}
// `n` bytes that differ from piece to piece and from seed to seed.
inline std::string Item(uint32_t n, uint32_t seed = 1)
{
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for(uint32_t i = 0; i < n; i++)
        s[i] = char((x = x * 1103515245u + 12345u) >> 24);
    return s;
}
inline jxq::GdpKey KeyOf(const std::string& bytes, uint32_t hint = 0) { return {HashOf(bytes), {hint}}; }
inline jxq::GdpKey KeyNumbered(uint32_t n, uint32_t hint = 0)
{
    jxq::GdpKey key{};
    for(int i = 0; i < 4; i++)
        key.Hash.Bytes[i] = uint8_t(n >> (8 * i));
    key.Hint.Value = hint;
    return key;
}

// Builds a datagram field by field, integers little-endian.
class Bytes
{
public:
    Bytes& u8(uint8_t v) { return _Put(v, 1); }
    Bytes& u16(uint32_t v) { return _Put(v, 2); }
    Bytes& u32(uint32_t v) { return _Put(v, 4); }
    Bytes& key(const jxq::GdpKey& k)
    {
        _b.insert(_b.end(), k.Hash.Bytes, k.Hash.Bytes + 32);
        return u32(k.Hint.Value);
    }
    Bytes& fill(uint32_t n, uint8_t v = 0x5A)
    {
        _b.insert(_b.end(), n, v);
        return *this;
    }
    Bytes& raw(const std::string& s)
    {
        _b.insert(_b.end(), s.begin(), s.end());
        return *this;
    }
    const std::vector<uint8_t>& get() const { return _b; }
    uint8_t* data() { return _b.data(); }
    uint32_t size() const { return uint32_t(_b.size()); }

private:
    std::vector<uint8_t> _b;
    Bytes& _Put(uint64_t v, int n)
    {
        for(int i = 0; i < n; i++)
            _b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
};

inline Bytes Pull(const jxq::GdpKey& k, uint32_t offset, uint32_t length)
{
    return std::move(Bytes().u8('g').u8(0xA1).key(k).u32(offset).u16(length));
}
inline Bytes Content(const jxq::GdpKey& k, uint32_t total, uint32_t offset, uint32_t length)
{
    return std::move(Bytes().u8('g').u8(0xA2).key(k).u32(total).u32(offset).u16(length));
}
} // namespace gdp_test
