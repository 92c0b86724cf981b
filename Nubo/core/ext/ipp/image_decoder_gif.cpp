// GIF reading through giflib: the whole file at once, then every frame composed onto the screen.
#include "Nubo/core/ext/ipp/image_decoder.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace ipp
{
namespace
{
struct GifSource
{
    const uint8_t* data;
    uint32_t len;
    uint32_t pos;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int count)
{
    auto* src = static_cast<GifSource*>(gif->UserData);
    uint32_t n = std::min<uint32_t>(uint32_t(std::max(count, 0)), src->len - src->pos);
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
    return int(n);
}

struct GifCloser
{
    GifFileType* gif;
    ~GifCloser()
    {
        int err;
        if(gif)
            DGifCloseFile(gif, &err);
    }
};

bool FrameFitsScreen(const GifImageDesc& d, const GifFileType* gif)
{
    return d.Left >= 0 && d.Top >= 0 && d.Width >= 0 && d.Height >= 0 && d.Left + d.Width <= gif->SWidth &&
           d.Top + d.Height <= gif->SHeight;
}

// Writes the frame's pixels at its place; an index beyond the colour table is black.
void PaintFrame(const SavedImage& frame, const ColorMapObject& colours, uint8_t* screen, int step)
{
    const GifImageDesc& d = frame.ImageDesc;
    for(int y = 0; y < d.Height; y++)
    {
        const GifByteType* index = frame.RasterBits + uint64_t(y) * d.Width;
        uint8_t* out = screen + uint64_t(d.Top + y) * step + uint64_t(d.Left) * 3;
        for(int x = 0; x < d.Width; x++, out += 3)
        {
            if(index[x] < colours.ColorCount)
            {
                const GifColorType& c = colours.Colors[index[x]];
                out[0] = c.Red, out[1] = c.Green, out[2] = c.Blue;
            }
            else
                out[0] = out[1] = out[2] = 0;
        }
    }
}
} // namespace

bool ImageDecoder::_DecodeGIF(const uint8_t* data, uint32_t len, bool all_frames)
{
    GifSource src{data, len, 0};
    int err = 0;
    GifCloser file{DGifOpen(&src, ReadFromMemory, &err)};
    GifFileType* gif = file.gif;
    if(!gif || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1 || gif->SWidth <= 0 || gif->SHeight <= 0)
        return false;
    int frames = all_frames ? gif->ImageCount : 1;
    if(!_SetGeometry(uint32_t(gif->SWidth), uint32_t(gif->SHeight), 3, uint64_t(gif->SWidth) * 3, uint64_t(frames)))
        return false;
    _FrameCount = frames;

    uint64_t frame_bytes = uint64_t(_Step) * _Height;
    for(int i = 0; i < frames; i++)
    {
        const SavedImage& frame = gif->SavedImages[i];
        const GifImageDesc& d = frame.ImageDesc;
        // A frame's own colour table takes precedence over the screen's.
        const ColorMapObject* colours = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if(!FrameFitsScreen(d, gif) || !colours || !frame.RasterBits)
            return false;
        uint8_t* screen = GetImage() + i * frame_bytes;
        if(d.Width < gif->SWidth || d.Height < gif->SHeight)
        {
            if(i == 0)
                std::memset(screen, 0, frame_bytes);
            else
                std::memcpy(screen, screen - frame_bytes, frame_bytes);
        }
        PaintFrame(frame, *colours, screen, _Step);
    }
    return true;
}
} // namespace ipp
