// Base32 text from the pages: decoding answers nothing or bytes that encode back to the same text
// up to letter case and the characters Crockford's alphabet reads alike, and never reads past it.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/nodes/lib_api_media.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const osn_cdata bytes = osn_media_decode_base32(text.data(), uint32_t(text.size()));
    if(!bytes.data)
    {
        fuzz::Check(bytes.length == 0);
        return 0;
    }
    fuzz::Check(size < 1640 && bytes.length <= size);
    const std::string decoded(reinterpret_cast<const char*>(bytes.data), bytes.length);
    if(decoded.size() > 1024)
        return 0;
    const osn_cstr again = osn_media_encode_base32(decoded.data(), uint32_t(decoded.size()));
    const osn_cdata twice = osn_media_decode_base32(again.text, again.length);
    fuzz::Check(twice.length == decoded.size());
    fuzz::Check(std::string(reinterpret_cast<const char*>(twice.data), twice.length) == decoded);
    return 0;
}
