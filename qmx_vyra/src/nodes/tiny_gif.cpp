/*
 * Turns raw pixels into a small GIF held in memory. The pixels are split into three colour planes,
 * giflib's quantiser reduces them to a palette and one index per pixel, and the encoder sends the
 * result through Writer into a buffer of fixed size. A failed giflib step ends in an empty string,
 * never a partial file.
 */
#include "qmx_vyra/src/nodes/tiny_gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace osn
{
namespace
{
constexpr uint32_t WRITER_SLACK = 1024;

// Copies what still fits into the buffer.
struct Writer
{
    std::string out;
    size_t used = 0;

    static int Write(GifFileType* file, const GifByteType* data, int length)
    {
        auto* writer = static_cast<Writer*>(file->UserData);
        // Once the buffer is full this answers fewer bytes than asked, which tells giflib that the
        // write failed; the buffer never grows.
        const size_t n = std::min(size_t(length), writer->out.size() - writer->used);
        std::memcpy(writer->out.data() + writer->used, data, n);
        writer->used += n;
        return int(n);
    }
};

struct MapFree
{
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// The planes of the pixels; false for a pixel format other than 3, 4 and 8.
bool SplitPlanes(uint32_t width, uint32_t height, uint32_t bytes_per_row, int32_t format,
                 const uint8_t* pixels, std::vector<GifByteType> planes[3])
{
    if(format != 3 && format != 4 && format != 8)
        return false;
    const uint32_t step = format == 8 ? 1 : uint32_t(format);
    for(int c = 0; c < 3; c++)
        planes[c].resize(size_t(width) * height);
    for(uint32_t y = 0; y < height; y++)
        for(uint32_t x = 0; x < width; x++)
        {
            // Rows may be padded: with width 2, 8 bytes per row and 3-byte pixels, pixel (1, 1) is
            // read at 8 + 3 = 11 but stored at 2 + 1 = 3.
            const uint8_t* pixel = pixels + size_t(y) * bytes_per_row + size_t(x) * step;
            for(int c = 0; c < 3; c++)
                planes[c][size_t(y) * width + x] = format == 8 ? pixel[0] : pixel[c];
        }
    return true;
}
} // namespace

uint32_t TinyGifPaletteSize(int32_t quality)
{
    // Quality 30 gives 76 (64 + 8 + 4), so 64 colours; 99 gives 253, so 128; 100 gives 256.
    // Negative quality counts as 0 and gets 2. The result is a power of two because
    // GifMakeMapObject accepts no other size.
    const uint32_t q = uint32_t(std::max(quality, 0)) * 256 / 100;
    for(int bit = 8; bit >= 1; bit--)
        if(q & (1u << bit))
            return 1u << bit;
    return 2;
}

std::string EncodeTinyGif(uint32_t width, uint32_t height, uint32_t bytes_per_row, int32_t pixel_format,
                          const uint8_t* pixels, int32_t quality)
{
    std::vector<GifByteType> planes[3];
    if(!pixels || !width || !height ||
       !SplitPlanes(width, height, bytes_per_row, pixel_format, pixels, planes))
        return {};
    int palette = int(TinyGifPaletteSize(quality));
    std::unique_ptr<ColorMapObject, MapFree> map(GifMakeMapObject(palette, nullptr));
    std::vector<GifByteType> indices(size_t(width) * height);
    // The quantiser may lower palette to the colours it found, so the later steps use
    // map->ColorCount, which keeps the power of two.
    if(!map || GifQuantizeBuffer(width, height, &palette, planes[0].data(), planes[1].data(),
                                 planes[2].data(), indices.data(), map->Colors) == GIF_ERROR)
        return {};
    Writer writer;
    // One byte per pixel, three per palette colour and the slack: 100 × 100 pixels with 64 colours
    // get 10000 + 192 + 1024 = 11216 bytes.
    writer.out.resize(size_t(width) * height + 3 * size_t(map->ColorCount) + WRITER_SLACK);
    int error = 0;
    GifFileType* file = EGifOpen(&writer, &Writer::Write, &error);
    if(!file)
        return {};
    bool written =
        EGifPutScreenDesc(file, int(width), int(height), map->ColorCount, 0, map.get()) != GIF_ERROR &&
        EGifPutImageDesc(file, 0, 0, int(width), int(height), false, nullptr) != GIF_ERROR;
    for(uint32_t y = 0; written && y < height; y++)
        written = EGifPutLine(file, indices.data() + size_t(y) * width, int(width)) != GIF_ERROR;
    // Closing stands before the && so that it runs even after a failed step, since it frees the
    // encoder. It also writes the file's trailer, so the buffer is cut to size only afterwards.
    written = EGifCloseFile(file, &error) != GIF_ERROR && written;
    if(!written)
        return {};
    writer.out.resize(writer.used);
    return writer.out;
}
} // namespace osn
