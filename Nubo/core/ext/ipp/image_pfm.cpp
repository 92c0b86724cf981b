/*
 * Writes float images as PFM files and reads them back. Reading takes two steps that share the
 * header object: _Open_PFM parses the text and leaves the file at the first sample, then _Read_PFM
 * reads on from there. The file holds the bottom row first and memory the top row first, so both
 * directions walk the memory rows backwards.
 */
#include "Nubo/core/ext/ipp/image_pfm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ipp::image_codec
{
namespace
{
constexpr int HEADER_MAX = 1024;

float* Row(float* pixels, uint32_t step, uint64_t y)
{
    // The step counts bytes, not floats, hence the detour through uint8_t.
    return reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(pixels) + y * step);
}

// The position after the line feed that ends the line starting at `at`, or -1.
int NextLine(const char* text, int len, int at)
{
    const void* lf = at < len ? std::memchr(text + at, '\n', size_t(len - at)) : nullptr;
    // May equal len when the line feed is the last byte searched; callers then find the closing
    // NUL there.
    return lf ? int(static_cast<const char*>(lf) - text) + 1 : -1;
}

// Called only when the channel counts differ, so it is either 3 to 1 or 1 to 3. Grey is the plain
// mean: 0.3, 0.6, 0.9 gives 0.6.
void ConvertRow(const float* in, int in_channels, float* out, uint32_t out_channels, int width)
{
    for(int x = 0; x < width; x++, in += in_channels)
        if(out_channels == 1)
            *out++ = (in[0] + in[1] + in[2]) / 3;
        else
            *out++ = in[0], *out++ = in[0], *out++ = in[0];
}
} // namespace

bool _Write_PFM(const char* path, const float* pixels, uint32_t channels, uint32_t width, uint32_t height,
                uint32_t step)
{
    os::File file;
    if(!file.Open(path, os::File::Normal_Write, true))
        return false;
    char header[64];
    // At most 37 characters, so it fits the array. The negative scale marks little-endian samples.
    int len = std::snprintf(header, sizeof(header), "P%c\n%d %d\n-1.000000\n", channels == 1 ? 'f' : 'F',
                            int(width), int(height));
    if(file.Write(header, uint64_t(len)) != uint64_t(len))
        return false;
    // Tested before the decrement, so the unsigned counter stops after row 0 and a height of 0
    // writes no row.
    for(uint32_t y = height; y-- > 0;)
        file.Write(Row(const_cast<float*>(pixels), step, y), uint64_t(width) * channels * sizeof(float));
    file.Flush();
    return !file.HasError();
}

bool _Open_PFM(const char* path, _PFM_Header& header)
{
    header.file.Close();
    if(!header.file.Open(path, os::File::Normal_Read))
        return false;
    char text[HEADER_MAX + 1];
    // No more than the file holds, so that a short file is no read error.
    int len = int(header.file.Read(text, std::min<uint64_t>(HEADER_MAX, header.file.GetLength())));
    if(len < 4)
        return false;
    // Gives sscanf an end to stop at.
    text[--len] = '\0'; // the header ends within the bytes before the last one read
    if(text[0] != 'P' || (text[1] != 'F' && text[1] != 'f'))
        return false;
    header.channels = text[1] == 'F' ? 3 : 1;

    int size_line = NextLine(text, len, 0);
    if(size_line < 0 || std::sscanf(text + size_line, "%d %d", &header.width, &header.height) != 2 ||
       header.width <= 0 || header.height <= 0)
        return false;
    int at = NextLine(text, len, size_line);
    while(at >= 0 && text[at] == '#')
        at = NextLine(text, len, at);
    // Skips the scale line. For "PF\n2 2\n-1.0\n" followed by samples, size_line is 3, at is 7 and
    // samples is 12.
    int samples = at < 0 ? -1 : NextLine(text, len, at);
    if(samples < 0)
        return false;
    header.file.Seek(samples);
    return !header.file.HasError();
}

bool _Read_PFM(_PFM_Header& header, float* pixels, uint32_t channels, uint32_t step)
{
    int in_channels = header.channels;
    if(channels != 1 && channels != 3)
        return false;
    // Counts the file's channels, not the caller's.
    uint64_t row_floats = uint64_t(header.width) * in_channels;
    std::unique_ptr<float[]> temporary;
    if(channels != uint32_t(in_channels))
    {
        temporary.reset(new(std::nothrow) float[row_floats]);
        if(!temporary)
            return false;
    }
    for(uint64_t i = 0; i < uint64_t(header.height); i++)
    {
        float* out = Row(pixels, step, uint64_t(header.height) - 1 - i);
        // With equal channel counts the row is read straight into its place.
        float* in = temporary ? temporary.get() : out;
        // The loop goes on after a short read; the error set here makes the final answer false.
        if(header.file.Read(in, row_floats * sizeof(float)) != row_floats * sizeof(float))
            header.file.SetError();
        if(temporary)
            ConvertRow(in, in_channels, out, channels, header.width);
    }
    return !header.file.HasError();
}
} // namespace ipp::image_codec
