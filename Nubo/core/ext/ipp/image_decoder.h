#pragma once
// Decodes PNG, JPEG, GIF and WebP images held in memory into 8-bit interleaved pixels, top row
// first. The pixel buffer is reused from one decode to the next and only grows.
//
// Threads: a decoder is used by one thread at a time; separate decoders may run at once.
// On failure: Decode answers false and width, height, step and channels read 0; nothing is
// logged. Sizes are checked against MAX_PIXELS before any buffer is sized.
#include "Nubo/core/rt/buffer.h"

#include <cstdint>

namespace ipp
{
enum ImageCodec : int
{
    IMAGE_CODEC_UNKNOWN = -1,
    IMAGE_CODEC_AUTO = 0,
    IMAGE_CODEC_PNG = 1,
    IMAGE_CODEC_JPEG = 2,
    IMAGE_CODEC_GIF = 3,           // first frame
    IMAGE_CODEC_GIF_ANIMATED = 4,  // every frame, one after another; decoding only
    IMAGE_CODEC_PFM = 5,           // recognised only
    IMAGE_CODEC_WEBP = 6,          // lossy encoding; decodes any still WebP
    IMAGE_CODEC_WEBP_LOSSLESS = 7, // encoding only
};

class ImageDecoder
{
public:
    // Images are refused above this many pixels (all frames together): the sizes come from the
    // file, which may come from a peer.
    static constexpr uint64_t MAX_PIXELS = 1ull << 25;

    static int DecodeFormat(const void* data, uint32_t len);
    // On failure: false, and width, height, step and channels read 0.
    [[nodiscard]] bool Decode(const void* data, uint32_t len, uint32_t codec = IMAGE_CODEC_AUTO);

    const uint8_t* GetImage() const { return _pixels.Begin(); }
    uint8_t* GetImage() { return _pixels.Begin(); }
    // The frame i of an animated GIF decode.
    const uint8_t* GetFrame(int i) const { return GetImage() + uint64_t(i) * _step * _height; }
    uint64_t GetBufferSize() const { return _pixels.GetSize(); }
    int GetWidth() const { return _width; }
    int GetHeight() const { return _height; }
    int GetStep() const { return _step; }
    int GetChannels() const { return _channels; }
    int GetFrameCount() const { return _frame_count; }
    int GetCodec() const { return _codec; }

private:
    rt::BufferOpBase<rt::_details::BufStgAdjustable<uint8_t>> _pixels;
    int _width = 0;
    int _height = 0;
    int _step = 0;
    int _channels = 0;
    int _frame_count = 0;
    int _codec = 0;

    // Bytes per row of rows of at least min_step bytes.
    static uint64_t StepFor(uint64_t min_step) { return (min_step + 3) & ~uint64_t(3); }
    // Sets the geometry and grows the buffer to hold every frame, each row rounded up to 4 bytes
    // and extra_per_row more; false when the image is over the pixel limit or the buffer cannot
    // grow.
    bool SetGeometry(uint32_t width, uint32_t height, int channels, uint64_t min_step, uint64_t frames,
                     uint64_t extra_per_row = 0);
    bool DecodeAs(int codec, const uint8_t* data, uint32_t len);
    bool DecodePNG(const uint8_t* data, uint32_t len);
    bool DecodeJPEG(const uint8_t* data, uint32_t len);
    bool DecodeGIF(const uint8_t* data, uint32_t len, bool all_frames);
    bool DecodeWEBP(const uint8_t* data, uint32_t len);
};
} // namespace ipp
