// PNG reading through libpng, from memory, straight into the decoder's buffer.
#include "Nubo/core/ext/ipp/image_decoder.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace ipp
{
namespace
{
// Everything a jump may leave behind lives here, outside the registers of the frame that calls
// setjmp: libpng holds its address as the read source.
struct PngReadState
{
    const uint8_t* data;
    uint32_t len;
    uint32_t pos;
    PngReadState(const uint8_t* d, uint32_t n) : data(d), len(n), pos(n >= 8 ? 8 : 0) {}
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::unique_ptr<png_bytep[]> rows;
    ~PngReadState() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count)
{
    auto* src = static_cast<PngReadState*>(png_get_io_ptr(png));
    png_size_t n = std::min<png_size_t>(count, src->len - src->pos);
    std::memcpy(out, src->data + src->pos, n);
    src->pos += uint32_t(n);
    if(n < count)
        png_error(png, "truncated");
}

// Errors end the decode through libpng's jump; nothing is printed.
void SilentError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void SilentWarning(png_structp, png_const_charp) {}
} // namespace

bool ImageDecoder::DecodePNG(const uint8_t* data, uint32_t len)
{
    PngReadState st(data, len);
    st.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, SilentError, SilentWarning);
    if(!st.png || !(st.info = png_create_info_struct(st.png)))
        return false;
    if(setjmp(png_jmpbuf(st.png)))
        return false;

    png_set_read_fn(st.png, &st, ReadFromMemory);
    png_set_sig_bytes(st.png, int(st.pos));
    png_read_info(st.png, st.info);
    png_set_expand(st.png);
    png_set_strip_16(st.png);
    png_set_packing(st.png);
    png_set_interlace_handling(st.png);
    png_read_update_info(st.png, st.info);

    uint32_t width = png_get_image_width(st.png, st.info);
    uint32_t height = png_get_image_height(st.png, st.info);
    int channels = png_get_channels(st.png, st.info);
    uint64_t min_step = std::max<uint64_t>(uint64_t(width) * channels, png_get_rowbytes(st.png, st.info));
    if(!SetGeometry(width, height, channels, min_step, 1))
        return false;
    _frame_count = 1;

    st.rows.reset(new(std::nothrow) png_bytep[height]);
    if(!st.rows)
        return false;
    for(uint32_t y = 0; y < height; y++)
        st.rows[y] = GetImage() + uint64_t(y) * _step;
    png_read_image(st.png, st.rows.get());
    return true;
}
} // namespace ipp
