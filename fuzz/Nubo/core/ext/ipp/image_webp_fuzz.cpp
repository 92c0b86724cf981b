// WebP decoding of arbitrary bytes.
#include "Nubo/core/ext/ipp/image_decoder.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ipp::ImageDecoder decoder; // a failed decode leaves no geometry behind
    fuzz::Check(decoder.Decode(data, uint32_t(size), ipp::IMAGE_CODEC_WEBP) || decoder.GetWidth() == 0);
    return 0;
}
