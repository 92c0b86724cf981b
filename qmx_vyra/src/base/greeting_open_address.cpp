/*
 * Joins two Base32 texts into one string; the checks run in an order that returns before out is
 * resized when the greeting is null or refused.
 */
#include "qmx_vyra/src/base/greeting_open_address.h"

#include "Nubo/core/os/codec/base32.h"

namespace osn::_details
{
bool GreetingToOpenAddrStr(const uint8_t* greeting, rt::String& out)
{
    // 32 bytes are 256 bits, which take 52 characters of 5 bits.
    constexpr uint32_t LENGTH_BYTE = 32, DATA_KEY = 33, HALF = OPEN_ADDRESS_LENGTH / 2;
    if(!greeting || greeting[LENGTH_BYTE] <= 64 || !out.SetLength(OPEN_ADDRESS_LENGTH))
        return false;
    os::Base32CrockfordEncodeLowercase(out.Begin(), greeting, 32);
    os::Base32CrockfordEncodeLowercase(out.Begin() + HALF, greeting + DATA_KEY, 32);
    return true;
}
} // namespace osn::_details
