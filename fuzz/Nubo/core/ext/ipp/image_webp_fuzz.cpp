// WebP decoding of arbitrary bytes.
#include "Nubo/core/ext/ipp/image_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ipp::ImageDecoder().Decode(data, uint32_t(size), ipp::IMAGE_CODEC_WEBP);
    return 0;
}
