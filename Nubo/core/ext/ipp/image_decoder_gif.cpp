// GIF reading through giflib: the whole file first, then every frame composed onto the screen.
#include "Nubo/core/ext/ipp/image_decoder.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdlib>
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

// Reads one frame's indexes in the file's row order into its own pixel block.
bool ReadFramePixels(GifFileType* gif, SavedImage& frame)
{
    const GifImageDesc& d = frame.ImageDesc;
    // Freed by giflib with the file.
    frame.RasterBits = static_cast<GifByteType*>(std::malloc(size_t(d.Width) * size_t(d.Height)));
    if(!frame.RasterBits)
        return false;
    if(!d.Interlace)
        return DGifGetLine(gif, frame.RasterBits, d.Width * d.Height) == GIF_OK;
    static const int first_row[] = {0, 4, 2, 1}, row_jump[] = {8, 8, 4, 2};
    for(int pass = 0; pass < 4; pass++)
        for(int y = first_row[pass]; y < d.Height; y += row_jump[pass])
            if(DGifGetLine(gif, frame.RasterBits + size_t(y) * d.Width, d.Width) != GIF_OK)
                return false;
    return true;
}

bool SkipExtension(GifFileType* gif)
{
    int code;
    GifByteType* block = nullptr;
    if(DGifGetExtension(gif, &code, &block) != GIF_OK)
        return false;
    while(block)
        if(DGifGetExtensionNext(gif, &block) != GIF_OK)
            return false;
    return true;
}

// Reads the whole file as giflib's slurp does, but refuses a frame that lies outside the screen
// or would pass the pixel limit before its pixels are allocated: the sizes come from the file.
bool ReadAllFrames(GifFileType* gif, uint64_t max_pixels)
{
    uint64_t pixels = 0;
    GifRecordType type;
    do
    {
        if(DGifGetRecordType(gif, &type) != GIF_OK)
            return false;
        if(type == IMAGE_DESC_RECORD_TYPE)
        {
            if(DGifGetImageDesc(gif) != GIF_OK)
                return false;
            SavedImage& frame = gif->SavedImages[gif->ImageCount - 1];
            const GifImageDesc& d = frame.ImageDesc;
            pixels += uint64_t(d.Width) * uint64_t(d.Height);
            if(d.Width <= 0 || d.Height <= 0 || !FrameFitsScreen(d, gif) || pixels > max_pixels ||
               !ReadFramePixels(gif, frame))
                return false;
        }
        else if(type == EXTENSION_RECORD_TYPE && !SkipExtension(gif))
            return false;
    } while(type != TERMINATE_RECORD_TYPE);
    return gif->ImageCount > 0;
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

bool ImageDecoder::DecodeGIF(const uint8_t* data, uint32_t len, bool all_frames)
{
    GifSource src{data, len, 0};
    int err = 0;
    GifCloser file{DGifOpen(&src, ReadFromMemory, &err)};
    GifFileType* gif = file.gif;
    if(!gif || gif->SWidth <= 0 || gif->SHeight <= 0 ||
       uint64_t(gif->SWidth) * uint64_t(gif->SHeight) > MAX_PIXELS || !ReadAllFrames(gif, MAX_PIXELS))
        return false;
    int frames = all_frames ? gif->ImageCount : 1;
    if(!SetGeometry(uint32_t(gif->SWidth), uint32_t(gif->SHeight), 3, uint64_t(gif->SWidth) * 3,
                    uint64_t(frames)))
        return false;
    _frame_count = frames;

    uint64_t frame_bytes = uint64_t(_step) * _height;
    for(int i = 0; i < frames; i++)
    {
        const SavedImage& frame = gif->SavedImages[i];
        const GifImageDesc& d = frame.ImageDesc;
        // A frame's own colour table takes precedence over the screen's.
        const ColorMapObject* colours = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if(!colours)
            return false;
        uint8_t* screen = GetImage() + i * frame_bytes;
        if(d.Width < gif->SWidth || d.Height < gif->SHeight)
        {
            if(i == 0)
                std::memset(screen, 0, frame_bytes);
            else
                std::memcpy(screen, screen - frame_bytes, frame_bytes);
        }
        PaintFrame(frame, *colours, screen, _step);
    }
    return true;
}
} // namespace ipp
