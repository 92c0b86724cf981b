#pragma once
// Encodes 8-bit interleaved pixels as PNG, JPEG, GIF or WebP into the encoder's own buffer, which
// is reused from one encode to the next.
//
// Threads: an encoder is used by one thread at a time; separate encoders may run at once.
// On failure: Encode answers false (unknown codec, bad geometry, a library error or a buffer that
// cannot grow), and the output then holds no usable image; nothing is logged.
#include "Nubo/core/ext/ipp/image_decoder.h"
#include "Nubo/core/rt/buffer.h"
#include "Nubo/core/rt/string_ref.h"

#include <cstdint>

namespace ipp
{
class ImageEncoder
{
public:
    // The JPEG quality (1 to 100) and the lossy WebP quality factor (0 to 100).
    int quality = 95;

    static int CodecFromExtName(const rt::String_Ref& name);
    [[nodiscard]] bool Encode(const void* pixels, int channels, int width, int height, int step,
                              uint32_t codec);

    const uint8_t* GetOutput() const { return _output.Begin(); }
    uint32_t GetOutputSize() const { return _length; }

    // Appends encoded bytes, growing the buffer when the bound it was sized with is exceeded.
    [[nodiscard]] bool Append(const void* data, uint64_t len);

private:
    rt::BufferOpBase<rt::_details::BufStgAdjustable<uint8_t>> _output;
    uint32_t _length = 0;

    // Makes room for `bound` bytes before a library writes into the buffer.
    bool Reserve(uint64_t bound);
    bool EncodePNG(const uint8_t* pixels, int channels, int width, int height, int step);
    bool EncodeJPEG(const uint8_t* pixels, int channels, int width, int height, int step);
    bool EncodeGIF(const uint8_t* pixels, int channels, int width, int height, int step);
    bool EncodeWEBP(const uint8_t* pixels, int channels, int width, int height, int step, bool lossless);
};
} // namespace ipp
