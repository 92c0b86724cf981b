#pragma once
// jxq::DhtAddress: the 20-byte identifier of a DHT node or a swarm, a plain value compared and
// ordered byte-wise, written as 40 lower-case hexadecimal digits.
#include "Nubo/core/rt/string.h"

#include <cstdint>
#include <cstring>

namespace jxq
{
struct DhtAddress
{
    static constexpr uint32_t LEN = 20;
    uint8_t Bytes[LEN];

    // 40 hexadecimal digits, 32 base32hex characters (either case) or 28 standard Base64
    // characters; any other length, or a text that does not decode to exactly 20 bytes, is false
    // and leaves the value undefined.
    bool FromString(const rt::String_Ref& text);
    // 20 bytes from the system's random source, so identifiers can be neither predicted nor
    // shared by nodes started together.
    void Random();

    bool IsZero() const;
    bool operator==(const DhtAddress& x) const { return std::memcmp(Bytes, x.Bytes, LEN) == 0; }
    bool operator!=(const DhtAddress& x) const { return !(*this == x); }
    bool operator<(const DhtAddress& x) const { return std::memcmp(Bytes, x.Bytes, LEN) < 0; }
};

namespace tos
{
// The 40-digit lower-case text form.
class DhtAddress
{
public:
    explicit DhtAddress(const jxq::DhtAddress& a);
    operator rt::String_Ref() const { return rt::String_Ref(_text, 2 * jxq::DhtAddress::LEN); }
    const char* Begin() const { return _text; }

private:
    char _text[2 * jxq::DhtAddress::LEN + 1];
};
} // namespace tos
} // namespace jxq
