#include "Nubo/core/ext/ipp/image_encoder.h"

#include <algorithm>
#include <cstring>

namespace ipp
{
int ImageEncoder::CodecFromExtName(const rt::String_Ref& name)
{
    // The extension after the last dot of the last path component; a bare extension is taken whole.
    rt::String_Ref ext;
    for(uint64_t i = name.GetLength(); i-- > 0 && name[i] != '/' && name[i] != '\\';)
        if(name[i] == '.')
        {
            ext = name.SubStr(i + 1);
            break;
        }
    if(ext.IsEmpty())
        ext = name.GetLength() && name[0] == '.' ? name.SubStr(1) : name;

    char lower[8];
    if(ext.IsEmpty() || ext.GetLength() >= sizeof(lower))
        return IMAGE_CODEC_UNKNOWN;
    for(uint64_t i = 0; i < ext.GetLength(); i++)
        lower[i] = char(ext[i] >= 'A' && ext[i] <= 'Z' ? ext[i] + 32 : ext[i]);
    rt::String_Ref e(lower, ext.GetLength());
    static const struct
    {
        const char* ext;
        int codec;
    } table[] = {{"jpg", IMAGE_CODEC_JPEG}, {"jpeg", IMAGE_CODEC_JPEG}, {"jfif", IMAGE_CODEC_JPEG},
                 {"png", IMAGE_CODEC_PNG},  {"pfm", IMAGE_CODEC_PFM},   {"gif", IMAGE_CODEC_GIF},
                 {"webp", IMAGE_CODEC_WEBP}};
    for(auto& row : table)
        if(e.GetLength() == std::strlen(row.ext) && std::memcmp(e.Begin(), row.ext, e.GetLength()) == 0)
            return row.codec;
    return IMAGE_CODEC_UNKNOWN;
}

bool ImageEncoder::Encode(const void* pixels, int channels, int width, int height, int step, uint32_t codec)
{
    _Length = 0;
    if(!pixels || width <= 0 || height <= 0 || int64_t(width) * channels > step)
        return false;
    const uint8_t* p = static_cast<const uint8_t*>(pixels);
    switch(codec)
    {
    case IMAGE_CODEC_PNG: return _EncodePNG(p, channels, width, height, step);
    case IMAGE_CODEC_JPEG: return _EncodeJPEG(p, channels, width, height, step);
    case IMAGE_CODEC_GIF: return _EncodeGIF(p, channels, width, height, step);
    case IMAGE_CODEC_WEBP: return _EncodeWEBP(p, channels, width, height, step, false);
    case IMAGE_CODEC_WEBP_LOSSLESS: return _EncodeWEBP(p, channels, width, height, step, true);
    default: return false;
    }
}

bool ImageEncoder::_Reserve(uint64_t bound) { return _Output.GetLength() >= bound || _Output.SetLength(bound); }

bool ImageEncoder::_Append(const void* data, uint64_t len)
{
    uint64_t end = uint64_t(_Length) + len;
    if(end > UINT32_MAX || (end > _Output.GetLength() && !_Output.SetLength(std::max(end, 2 * _Output.GetLength()))))
        return false;
    std::memcpy(_Output.Begin() + _Length, data, len);
    _Length = uint32_t(end);
    return true;
}
} // namespace ipp
