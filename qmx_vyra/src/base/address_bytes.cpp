/*
 * Turns 32-byte addresses into Base32, Base64 and hex text, and reads the first two forms back.
 * The encoders size the string first and then write straight into its buffer. The decoders work in
 * a local buffer and copy to out only once the checks have passed.
 */
#include "qmx_vyra/src/base/address_bytes.h"

#include "Nubo/core/os/codec/base32.h"
#include "Nubo/core/os/codec/encoding.h"

#include <algorithm>

namespace osn
{
bool IsZeroAddress(const AddressBytes& address)
{
    return std::all_of(address.begin(), address.end(), [](uint8_t b) { return b == 0; });
}

std::string AddressToBase32(const AddressBytes& address)
{
    std::string text(os::Base32EncodeLength(address.size()), '\0');
    os::Base32CrockfordEncodeLowercase(text.data(), address.data(), address.size());
    return text;
}

std::string AddressToBase64(const AddressBytes& address)
{
    std::string text(os::Base64EncodeLength(address.size()), '\0');
    os::Base64Encode(text.data(), address.data(), address.size());
    return text;
}

std::string AddressToBase16(const AddressBytes& address)
{
    std::string text(address.size() * 2, '\0');
    os::Base16Encode(text.data(), address.data(), address.size());
    return text;
}

bool AddressFromBase32(const std::string& text, AddressBytes& out)
{
    AddressBytes decoded;
    // 52 characters of 5 bits carry 260 bits, the fewest that hold the 256 of an address.
    if(text.size() != 52 ||
       !os::Base32CrockfordDecode(decoded.data(), decoded.size(), text.data(), text.size()))
        return false;
    out = decoded;
    return true;
}

bool AddressFromBase64(const std::string& text, AddressBytes& out)
{
    // 64 characters of Base64 give at most 64 / 4 * 3 = 48 bytes, hence the length test before
    // decoding.
    uint8_t decoded[48];
    uint64_t length = sizeof(decoded);
    if(text.size() > 64 || !os::Base64Decode(decoded, &length, text.data(), text.size()) ||
       length != out.size())
        return false;
    std::copy(decoded, decoded + out.size(), out.begin());
    return true;
}
} // namespace osn
