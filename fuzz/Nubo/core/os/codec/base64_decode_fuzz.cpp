// Base64 decoding over random text into outputs of every size around the reserved one: it never
// writes past the capacity, and what it decodes in full survives a round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Nubo/core/os/codec/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> text(data, data + size);
    uint64_t reserved = os::Base64DecodeLength(text.data(), size);
    for(uint64_t capacity = reserved > 2 ? reserved - 2 : 0; capacity <= reserved + 2; capacity++)
    {
        std::vector<uint8_t> out(capacity);
        uint64_t len = capacity;
        bool ok = os::Base64Decode(out.data(), &len, text.data(), size);
        if(len > capacity)
            std::abort();
        if(!ok)
            continue;
        std::vector<char> again(os::Base64EncodeLength(len));
        os::Base64Encode(again.data(), out.data(), len);
        std::vector<uint8_t> back(len);
        uint64_t back_len = len;
        if(!os::Base64Decode(back.data(), &back_len, again.data(), again.size()) ||
           back != std::vector<uint8_t>(out.begin(), out.begin() + len))
            std::abort();
    }
    return 0;
}
