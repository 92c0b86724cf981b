// UTF-8 to UTF-16 and back over random bytes: the counting passes must match what is written.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Nubo/core/os/codec/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> text(data, data + size);
    std::vector<uint16_t> units(os::UTF8DecodeLength(text.data(), size));
    if(os::UTF8Decode(text.data(), size, units.data()) != units.size())
        std::abort();
    std::vector<char> back(os::UTF8EncodeLength(units.data(), units.size()));
    if(os::UTF8Encode(units.data(), units.size(), back.data()) != back.size())
        std::abort();
    // Bytes as units, so that lone and mismatched surrogates are met too.
    std::vector<uint16_t> raw(size / 2);
    for(size_t i = 0; i < raw.size(); i++)
        raw[i] = uint16_t(data[2 * i] | data[2 * i + 1] << 8);
    std::vector<char> utf8(os::UTF8EncodeLength(raw.data(), raw.size()));
    if(os::UTF8Encode(raw.data(), raw.size(), utf8.data()) != utf8.size())
        std::abort();
    os::UTF8ByteOffset(text.data(), size, size);
    return 0;
}
