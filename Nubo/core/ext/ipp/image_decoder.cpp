/*
 * Picks a reader for an image in memory and prepares the buffer it writes to. Decode clears the
 * old geometry, takes the codec from the caller or from DecodeFormat, and hands over to DecodeAs.
 * The readers call SetGeometry once they know the dimensions, and must fetch GetImage after it,
 * since growing may move the buffer.
 */
#include "Nubo/core/ext/ipp/image_decoder.h"

#include <cstring>

namespace ipp
{
int ImageDecoder::DecodeFormat(const void* data, uint32_t len)
{
    static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The 16-byte minimum keeps the signature reads below, which reach byte 11, within the data.
    if(!p || len < 16)
        return IMAGE_CODEC_UNKNOWN;
    if(p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF)
        return IMAGE_CODEC_JPEG;
    if(std::memcmp(p, png_signature, 8) == 0)
        return IMAGE_CODEC_PNG;
    // Byte 4 is left unchecked, so both GIF87a and GIF89a match.
    if(std::memcmp(p, "GIF8", 4) == 0 && p[5] == 'a')
        return IMAGE_CODEC_GIF;
    if(std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WEBP", 4) == 0)
        return IMAGE_CODEC_WEBP;
    if(p[0] == 'P' && (p[1] == 'F' || p[1] == 'f') && p[2] == '\n')
        return IMAGE_CODEC_PFM;
    return IMAGE_CODEC_UNKNOWN;
}

bool ImageDecoder::Decode(const void* data, uint32_t len, uint32_t codec)
{
    _width = _height = _step = _channels = 0;
    _codec = 0;
    int id = codec == IMAGE_CODEC_AUTO ? DecodeFormat(data, len) : int(codec);
    if(id == IMAGE_CODEC_UNKNOWN || !data)
        return false;
    // Set before reading, so GetCodec still names the attempted format when the reader fails.
    _codec = id;
    _frame_count = 0;
    if(DecodeAs(id, static_cast<const uint8_t*>(data), len))
        return true;
    _width = _height = _step = _channels = 0; // nothing decoded, whatever the reader had set
    return false;
}

bool ImageDecoder::DecodeAs(int codec, const uint8_t* data, uint32_t len)
{
    switch(codec)
    {
    case IMAGE_CODEC_PNG: return DecodePNG(data, len);
    case IMAGE_CODEC_JPEG: return DecodeJPEG(data, len);
    case IMAGE_CODEC_GIF: return DecodeGIF(data, len, false);
    case IMAGE_CODEC_GIF_ANIMATED: return DecodeGIF(data, len, true);
    case IMAGE_CODEC_WEBP: return DecodeWEBP(data, len);
    default: return false;
    }
}

bool ImageDecoder::SetGeometry(uint32_t width, uint32_t height, int channels, uint64_t min_step,
                               uint64_t frames, uint64_t extra_per_row)
{
    // Dividing the limit avoids overflow from multiplying by frames, and the zero test before it
    // guards the division. Ten frames may have at most 3355443 pixels each.
    if(width == 0 || height == 0 || frames == 0 || uint64_t(width) * height > MAX_PIXELS / frames)
        return false;
    uint64_t step = StepFor(min_step);
    uint64_t need = (step + extra_per_row) * height * frames;
    // The step has to fit the int field; a buffer already large enough is kept as it is.
    if(step > INT32_MAX || (_pixels.GetSize() < need && !_pixels.SetSizeWith(need)))
        return false;
    _width = int(width);
    _height = int(height);
    _channels = channels;
    _step = int(step);
    return true;
}
} // namespace ipp
