// PNG writing through libpng into the encoder's buffer.
#include "Nubo/core/ext/ipp/image_encoder.h"

#include <png.h>

#include <memory>

namespace ipp
{
namespace
{
// Lives outside the registers of the frame that calls setjmp: libpng holds its address.
struct PngWriteState
{
    // The encoder that receives the bytes; WriteToBuffer gets to it through libpng's io pointer.
    ImageEncoder* out;
    explicit PngWriteState(ImageEncoder* o) : out(o) {}
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::unique_ptr<png_bytep[]> rows;
    // Runs on each return once the state exists, the one after a longjmp included; info is passed
    // only if it was created.
    ~PngWriteState() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// Called by libpng with each piece of output. A refused Append becomes a png_error, which goes
// through SilentError back to the setjmp in EncodePNG.
void WriteToBuffer(png_structp png, png_bytep data, png_size_t len)
{
    if(!static_cast<PngWriteState*>(png_get_io_ptr(png))->out->Append(data, len))
        png_error(png, "output");
}
void Flush(png_structp) {}
// An error handler must not return to libpng, so it jumps.
void SilentError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void SilentWarning(png_structp, png_const_charp) {}

int ColourType(int channels)
{
    // Indexed by channels - 1, so 3 channels pick types[2], RGB. EncodePNG has already limited
    // channels to 1 to 4.
    static const int types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                PNG_COLOR_TYPE_RGB_ALPHA};
    return types[channels - 1];
}
} // namespace

bool ImageEncoder::EncodePNG(const uint8_t* pixels, int channels, int width, int height, int step)
{
    if(channels < 1 || channels > 4 || !Reserve(uint64_t(width) * height * channels + 1024))
        return false;
    // Built before setjmp, so a jump back skips no destructor.
    PngWriteState st(this);
    st.rows.reset(new(std::nothrow) png_bytep[height]);
    st.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, SilentError, SilentWarning);
    if(!st.rows || !st.png || !(st.info = png_create_info_struct(st.png)))
        return false;
    // Widened before multiplying, so large offsets do not overflow int.
    for(int y = 0; y < height; y++)
        st.rows[y] = const_cast<uint8_t*>(pixels) + uint64_t(y) * step;
    if(setjmp(png_jmpbuf(st.png)))
        return false;

    // &st becomes the io pointer that WriteToBuffer casts back.
    png_set_write_fn(st.png, &st, WriteToBuffer, Flush);
    png_set_IHDR(st.png, st.info, uint32_t(width), uint32_t(height), 8, ColourType(channels),
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(st.png, st.info);
    png_write_image(st.png, st.rows.get());
    png_write_end(st.png, nullptr);
    return true;
}
} // namespace ipp
