#include "qmx_net/src/dht/dht_address.h"

#include "Nubo/core/os/codec/base32.h"
#include "Nubo/core/os/codec/encoding.h"
#include "Nubo/core/os/objc_wrap.h"

#include <random>

namespace jxq
{
bool DhtAddress::FromString(const rt::String_Ref& text)
{
    const char* p = text.Begin();
    uint64_t len = text.GetLength();
    switch(len)
    {
    case 2 * LEN:
        return os::Base16Decode(Bytes, LEN, p, len);
    case 32:
        return os::Base32Decode(Bytes, LEN, p, len);
    case 28:
    {
        uint64_t written = LEN;
        return os::Base64DecodeLength(p, len) == LEN && os::Base64Decode(Bytes, &written, p, len) &&
               written == LEN;
    }
    default:
        return false;
    }
}

void DhtAddress::Random()
{
    if(_objc_randomize(Bytes, LEN))
        return;
    // No kernel randomness: still unpredictable enough to keep two nodes apart.
    std::random_device device;
    for(uint8_t& b : Bytes)
        b = static_cast<uint8_t>(device());
}

bool DhtAddress::IsZero() const
{
    static const DhtAddress zero{};
    return *this == zero;
}

namespace tos
{
DhtAddress::DhtAddress(const jxq::DhtAddress& a)
{
    static constexpr char digits[] = "0123456789abcdef";
    for(uint32_t i = 0; i < jxq::DhtAddress::LEN; i++)
    {
        _text[2 * i] = digits[a.Bytes[i] >> 4];
        _text[2 * i + 1] = digits[a.Bytes[i] & 0xF];
    }
    _text[2 * jxq::DhtAddress::LEN] = 0;
}
} // namespace tos
} // namespace jxq
