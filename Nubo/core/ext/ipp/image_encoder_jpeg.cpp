// JPEG writing through libjpeg into the encoder's buffer. The destination is our own, so the
// output may outgrow the first bound without the library swapping in a buffer of its own.
#include "Nubo/core/ext/ipp/image_encoder.h"
#include "Nubo/core/ext/ipp/jpeg_error.h"

#include <memory>

namespace ipp
{
namespace
{
constexpr size_t CHUNK = 16384;

// Lives outside the registers of the frame that calls setjmp: libjpeg holds its address.
struct JpegWriteState
{
    jpeg_compress_struct cinfo{};
    _details::JpegError err;
    jpeg_destination_mgr dest{};
    ImageEncoder* out;
    std::unique_ptr<JSAMPROW[]> rows;
    uint8_t chunk[CHUNK];
    ~JpegWriteState() { jpeg_destroy_compress(&cinfo); }
};

JpegWriteState& StateOf(j_compress_ptr cinfo) { return *static_cast<JpegWriteState*>(cinfo->client_data); }

void StartChunk(j_compress_ptr cinfo)
{
    JpegWriteState& st = StateOf(cinfo);
    st.dest.next_output_byte = st.chunk;
    st.dest.free_in_buffer = CHUNK;
}

boolean FlushChunk(j_compress_ptr cinfo)
{
    JpegWriteState& st = StateOf(cinfo);
    if(!st.out->Append(st.chunk, CHUNK))
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    StartChunk(cinfo);
    return TRUE;
}

void FinishChunks(j_compress_ptr cinfo)
{
    JpegWriteState& st = StateOf(cinfo);
    if(!st.out->Append(st.chunk, CHUNK - st.dest.free_in_buffer))
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
}
} // namespace

bool ImageEncoder::EncodeJPEG(const uint8_t* pixels, int channels, int width, int height, int step)
{
    if((channels != 1 && channels != 3) || !Reserve(uint64_t(width) * height * channels + 1024))
        return false;
    JpegWriteState st;
    st.out = this;
    // The rows go to the library all at once, so it takes as many per call as it can.
    st.rows.reset(new(std::nothrow) JSAMPROW[height]);
    if(!st.rows)
        return false;
    for(int y = 0; y < height; y++)
        st.rows[y] = const_cast<uint8_t*>(pixels) + uint64_t(y) * step;
    st.cinfo.err = _details::JpegErrorInit(st.err);
    if(setjmp(st.err.jump))
        return false;

    jpeg_create_compress(&st.cinfo);
    st.cinfo.client_data = &st;
    st.dest.init_destination = StartChunk;
    st.dest.empty_output_buffer = FlushChunk;
    st.dest.term_destination = FinishChunks;
    st.cinfo.dest = &st.dest;
    st.cinfo.image_width = JDIMENSION(width);
    st.cinfo.image_height = JDIMENSION(height);
    st.cinfo.input_components = channels;
    st.cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&st.cinfo);
    st.cinfo.dct_method = JDCT_ISLOW;
    jpeg_set_quality(&st.cinfo, quality, FALSE);

    jpeg_start_compress(&st.cinfo, TRUE);
    while(st.cinfo.next_scanline < st.cinfo.image_height)
        if(jpeg_write_scanlines(&st.cinfo, st.rows.get() + st.cinfo.next_scanline,
                                st.cinfo.image_height - st.cinfo.next_scanline) == 0)
            return false;
    jpeg_finish_compress(&st.cinfo);
    return true;
}
} // namespace ipp
