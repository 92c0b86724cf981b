// GIF decoding of arbitrary bytes, the first frame and every frame.
#include "Nubo/core/ext/ipp/image_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ipp::ImageDecoder decoder;
    decoder.Decode(data, uint32_t(size), ipp::IMAGE_CODEC_GIF);
    decoder.Decode(data, uint32_t(size), ipp::IMAGE_CODEC_GIF_ANIMATED);
    return 0;
}
