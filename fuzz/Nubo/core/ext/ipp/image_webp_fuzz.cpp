// WebP decoding of arbitrary bytes, twice on one decoder: the second decode writes into the buffer
// the first one grew (scribbled over in between), and must give the same answer and the same rows.
#include "Nubo/core/ext/ipp/image_decoder.h"
#include "fuzz/fuzz_check.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ipp::ImageDecoder decoder;
    bool decoded = decoder.Decode(data, uint32_t(size), ipp::IMAGE_CODEC_WEBP);
    fuzz::Check(decoded || decoder.GetWidth() == 0); // a failed decode leaves no geometry behind
    uint64_t bytes = uint64_t(decoder.GetStep()) * uint64_t(decoder.GetHeight());
    std::vector<uint8_t> first(decoder.GetImage(), decoder.GetImage() + (decoded ? bytes : 0));
    if(decoded)
        std::memset(decoder.GetImage(), 0xA5, bytes);
    fuzz::Check(decoder.Decode(data, uint32_t(size), ipp::IMAGE_CODEC_WEBP) == decoded);
    fuzz::Check(!decoded || std::memcmp(decoder.GetImage(), first.data(), bytes) == 0);
    return 0;
}
