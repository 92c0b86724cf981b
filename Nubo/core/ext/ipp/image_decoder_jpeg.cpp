// JPEG reading through libjpeg, from memory, straight into the decoder's buffer through a table of
// row pointers, so the library fills as many rows per call as it can.
#include "Nubo/core/ext/ipp/image_decoder.h"
#include "Nubo/core/ext/ipp/jpeg_error.h"

#include <memory>

namespace ipp
{
namespace
{
// A progressive file may hold any number of scans, each a full pass over the image: a hostile one
// would keep the decoder busy for ever.
constexpr int MAX_SCANS = 1000;

void LimitScans(j_common_ptr cinfo)
{
    if(cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > MAX_SCANS)
        ERREXIT(cinfo, JERR_NOT_COMPILED);
}

// Lives outside the registers of the frame that calls setjmp: libjpeg holds its address.
struct JpegReadState
{
    jpeg_decompress_struct cinfo{};
    _details::JpegError err;
    jpeg_progress_mgr progress{};
    std::unique_ptr<JSAMPROW[]> rows;
    ~JpegReadState() { jpeg_destroy_decompress(&cinfo); }
};
} // namespace

bool ImageDecoder::DecodeJPEG(const uint8_t* data, uint32_t len)
{
    JpegReadState st;
    st.cinfo.err = _details::JpegErrorInit(st.err);
    if(setjmp(st.err.jump))
        return false;

    jpeg_create_decompress(&st.cinfo);
    st.progress.progress_monitor = LimitScans;
    st.cinfo.progress = &st.progress;
    jpeg_mem_src(&st.cinfo, data, len);
    if(jpeg_read_header(&st.cinfo, TRUE) != JPEG_HEADER_OK)
        return false;
    jpeg_calc_output_dimensions(&st.cinfo);
    int channels = st.cinfo.output_components;
    if(!SetGeometry(st.cinfo.output_width, st.cinfo.output_height, channels,
                    uint64_t(st.cinfo.output_width) * channels, 1))
        return false;

    uint32_t height = st.cinfo.output_height;
    st.rows.reset(new(std::nothrow) JSAMPROW[height]);
    if(!st.rows)
        return false;
    for(uint32_t y = 0; y < height; y++)
        st.rows[y] = GetImage() + uint64_t(y) * _step;

    if(!jpeg_start_decompress(&st.cinfo))
        return false;
    while(st.cinfo.output_scanline < height)
        if(jpeg_read_scanlines(&st.cinfo, st.rows.get() + st.cinfo.output_scanline,
                               height - st.cinfo.output_scanline) == 0)
            return false;
    // Rows of a cut or damaged file were filled in, not decoded. A file missing only what follows
    // its last row (its end marker) is whole.
    bool whole = st.err.damaged_data == 0;
    jpeg_finish_decompress(&st.cinfo);
    return whole;
}
} // namespace ipp
