#pragma once
// rt::BigEndianNumber: an integer stored most significant byte first, with the sign bit of a signed
// type inverted, so that the stored bytes compared as unsigned bytes order like the values. Stores
// keyed by time use it for keys that sort by time. The second argument is false in every use.
#include <cstdint>
#include <type_traits>

namespace rt
{
template <typename T, bool RESERVED = false> class BigEndianNumber
{
    static_assert(std::is_integral_v<T>, "integers only");
    using U = std::make_unsigned_t<T>;
    static constexpr U SIGN_FLIP = std::is_signed_v<T> ? U(U(1) << (8 * sizeof(T) - 1)) : U(0);

    uint8_t _bytes[sizeof(T)];

public:
    void Set(const T& value)
    {
        U v = U(value) ^ SIGN_FLIP;
        for(unsigned i = 0; i < sizeof(T); i++)
            _bytes[i] = uint8_t(v >> (8 * (sizeof(T) - 1 - i)));
    }
    T Value() const
    {
        U v = 0;
        for(unsigned i = 0; i < sizeof(T); i++)
            v = U(v << 8) | _bytes[i];
        return T(v ^ SIGN_FLIP);
    }
    const uint8_t* Bytes() const { return _bytes; }
};
} // namespace rt
