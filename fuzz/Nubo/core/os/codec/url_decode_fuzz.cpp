// URL decoding over random text, and the encode-decode round trip of the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Nubo/core/os/codec/url_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> text(data, data + size);
    std::vector<char> decoded(size);
    if(os::UrlDecode(text.data(), uint32_t(size), decoded.data()) > size)
        std::abort();
    std::vector<char> encoded(size * 3);
    uint32_t n = os::UrlEncode(text.data(), uint32_t(size), encoded.data());
    std::vector<char> back(n);
    if(os::UrlDecode(encoded.data(), n, back.data()) != size ||
       (size && std::memcmp(back.data(), data, size)))
        std::abort();
    return 0;
}
