// GIF writing through giflib: the pixels are quantised to the palette, then written as one frame.
#include "Nubo/core/ext/ipp/image_encoder.h"
#include "Nubo/core/ext/ipp/ippi_env.h"

#include <gif_lib.h>

#include <algorithm>
#include <memory>

namespace ipp
{
namespace
{
// Frees the palette on every return from EncodeGIF. giflib copies the map it is given for the
// screen, so ownership stays here.
struct ColourMap
{
    ColorMapObject* map;
    ~ColourMap() { GifFreeMapObject(map); }
};

// Red, green, blue and index planes of width x height bytes each.
struct Planes
{
    // One allocation holds all four planes back to back: at 640 x 480 each takes 307200 bytes and
    // the index plane starts at 921600.
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t size;
    uint8_t* Plane(int i) const { return bytes.get() + i * size; }
};

// Drops row padding and any alpha, because the quantiser takes tightly packed colour planes.
// Two-channel input is refused.
bool SplitPlanes(const uint8_t* pixels, int channels, int width, int height, int step, Planes& planes)
{
    if(channels != 1 && channels != 3 && channels != 4)
        return false;
    planes.size = uint64_t(width) * height;
    planes.bytes.reset(new(std::nothrow) uint8_t[planes.size * 4]);
    if(!planes.bytes)
        return false;
    for(int y = 0; y < height; y++)
    {
        const uint8_t* in = pixels + uint64_t(y) * step;
        uint64_t at = uint64_t(y) * width;
        // Grey input repeats its single sample in all three planes.
        for(int x = 0; x < width; x++, in += channels)
            for(int c = 0; c < 3; c++)
                planes.Plane(c)[at + x] = in[channels == 1 ? 0 : c];
    }
    return true;
}

// giflib treats a count other than len as a write error, so returning 0 passes a failed Append on
// to it.
int WriteToEncoder(GifFileType* gif, const GifByteType* data, int len)
{
    return static_cast<ImageEncoder*>(gif->UserData)->Append(data, uint64_t(len)) ? len : 0;
}

bool WriteFrame(GifFileType* gif, const Planes& planes, int width, int height, int colours,
                ColorMapObject* map)
{
    // The null map makes the frame use the screen's palette; the descriptors have to precede the
    // pixel lines.
    if(EGifPutScreenDesc(gif, width, height, colours, 0, map) != GIF_OK ||
       EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) != GIF_OK)
        return false;
    for(int y = 0; y < height; y++)
        if(EGifPutLine(gif, planes.Plane(3) + uint64_t(y) * width, width) != GIF_OK)
            return false;
    return true;
}
} // namespace

bool ImageEncoder::EncodeGIF(const uint8_t* pixels, int channels, int width, int height, int step)
{
    int colours = IppiEnvParam::g_IppEnv.GifPaletteSize();
    ColourMap palette{GifMakeMapObject(colours, nullptr)};
    Planes planes;
    // The order matters: SplitPlanes allocates the planes, then quantising fills the index plane
    // and the palette. Reserve is only an estimate, 308992 bytes for 640 x 480 with 256 colours,
    // and Append grows past it if needed.
    if(!palette.map || !SplitPlanes(pixels, channels, width, height, step, planes) ||
       GifQuantizeBuffer(unsigned(width), unsigned(height), &colours, planes.Plane(0), planes.Plane(1),
                         planes.Plane(2), planes.Plane(3), palette.map->Colors) != GIF_OK ||
       !Reserve(planes.size + uint64_t(colours) * 3 + 1024))
        return false;

    int err = 0;
    GifFileType* gif = EGifOpen(this, WriteToEncoder, &err);
    if(!gif)
        return false;
    // The result is kept instead of returned at once, so that a failed write still reaches the
    // close.
    bool written = WriteFrame(gif, planes, width, height, colours, palette.map);
    // The close writes the trailer and frees the file, whatever happened before.
    return EGifCloseFile(gif, &err) == GIF_OK && written;
}
} // namespace ipp
