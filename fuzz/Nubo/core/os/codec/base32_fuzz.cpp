// Both Base32 decoders over random text; what decodes must survive a round trip. The fixed-size
// address decoder agrees with the general one on every 52 characters.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Nubo/core/os/codec/base32.h"

namespace
{
using EncodeFunction = void (*)(char*, const void*, uint64_t);
using DecodeFunction = bool (*)(void*, uint64_t, const char*, uint64_t);

// Text the decoder refuses ends the check. The round trip compares decoded bytes rather than the
// two texts, since different spellings, such as upper and lower case, may stand for the same
// bytes.
void Check(const char* text, size_t size, DecodeFunction decode, EncodeFunction encode)
{
    std::vector<uint8_t> bytes(os::Base32DecodeLength(size));
    if(!decode(bytes.data(), bytes.size(), text, size))
        return;
    std::vector<char> again(os::Base32EncodeLength(bytes.size()));
    encode(again.data(), bytes.data(), bytes.size());
    std::vector<uint8_t> back(bytes.size());
    if(!decode(back.data(), back.size(), again.data(), again.size()) || back != bytes)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> text(data, data + size);
    Check(text.data(), size, os::Base32CrockfordDecode, os::Base32CrockfordEncodeLowercase);
    Check(text.data(), size, os::Base32Decode, os::Base32Encode);
    // 52 characters of 5 bits carry 260 bits, enough for 32 bytes (256 bits) with 4 left over. The
    // fixed decoder is given no length, so shorter text must not reach it.
    if(size >= 52)
    {
        uint8_t fixed[32], general[32];
        const bool read = os::Base32CrockfordDecode32(fixed, text.data());
        // The arrays start uninitialised, so they are compared only once both decoders have
        // succeeded.
        if(read != os::Base32CrockfordDecode(general, 32, text.data(), 52) ||
           (read && std::memcmp(fixed, general, 32) != 0))
            std::abort();
    }
    return 0;
}
