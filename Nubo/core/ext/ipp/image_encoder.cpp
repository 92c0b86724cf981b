/*
 * Chooses a codec from a file name and dispatches pixels to the matching encoder. The output
 * buffer outlives each call and _length marks how much of it is valid, so Encode resets the length
 * first. Reserve only makes room, whereas Append also advances the length.
 */
#include "Nubo/core/ext/ipp/image_encoder.h"

#include <algorithm>
#include <cstring>

namespace ipp
{
int ImageEncoder::CodecFromExtName(const rt::String_Ref& name)
{
    // A bare extension, with or without its dot, counts as the extension.
    rt::String_Ref ext = name.GetExtName().SubStr(1);
    // Handles "png" and ".png", where no extension was found; the length test protects name[0].
    if(ext.IsEmpty())
        ext = name.GetLength() && name[0] == '.' ? name.SubStr(1) : name;
    // "webp" selects lossy encoding, so lossless has to be requested by codec. "pfm" is recognised
    // here, but Encode refuses it.
    static const struct
    {
        const char* ext;
        int codec;
    } table[] = {{"jpg", IMAGE_CODEC_JPEG}, {"jpeg", IMAGE_CODEC_JPEG}, {"jfif", IMAGE_CODEC_JPEG},
                 {"png", IMAGE_CODEC_PNG},  {"pfm", IMAGE_CODEC_PFM},   {"gif", IMAGE_CODEC_GIF},
                 {"webp", IMAGE_CODEC_WEBP}};
    for(auto& row : table)
        if(ext.CaseInsensitiveEqual(row.ext))
            return row.codec;
    return IMAGE_CODEC_UNKNOWN;
}

bool ImageEncoder::Encode(const void* pixels, int channels, int width, int height, int step, uint32_t codec)
{
    _length = 0;
    // The 64-bit product cannot overflow, and rows may be padded but not shorter than their
    // pixels.
    if(!pixels || width <= 0 || height <= 0 || int64_t(width) * channels > step)
        return false;
    const uint8_t* p = static_cast<const uint8_t*>(pixels);
    switch(codec)
    {
    case IMAGE_CODEC_PNG: return EncodePNG(p, channels, width, height, step);
    case IMAGE_CODEC_JPEG: return EncodeJPEG(p, channels, width, height, step);
    case IMAGE_CODEC_GIF: return EncodeGIF(p, channels, width, height, step);
    case IMAGE_CODEC_WEBP: return EncodeWEBP(p, channels, width, height, step, false);
    case IMAGE_CODEC_WEBP_LOSSLESS: return EncodeWEBP(p, channels, width, height, step, true);
    default: return false;
    }
}

bool ImageEncoder::Reserve(uint64_t bound) { return _output.GetSize() >= bound || _output.ChangeSize(bound); }

bool ImageEncoder::Append(const void* data, uint64_t len)
{
    uint64_t end = uint64_t(_length) + len;
    // Doubling keeps repeated small appends cheap: with 900 of 1000 bytes used, adding 200 grows
    // the buffer to 2000. The bytes already written must survive ChangeSize.
    if(end > UINT32_MAX ||
       (end > _output.GetSize() && !_output.ChangeSize(std::max(end, 2 * _output.GetSize()))))
        return false;
    std::memcpy(_output.Begin() + _length, data, len);
    _length = uint32_t(end);
    return true;
}
} // namespace ipp
