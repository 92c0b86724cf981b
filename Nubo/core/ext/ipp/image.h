#pragma once
// ipp::Image_Ref: a view of interleaved pixels, rows top to bottom `step` bytes apart.
// ipp::Image: an image that owns its pixels (a 32-byte aligned block; new pixels are not cleared).
//
// Threads: a value with no locks; one thread writes an image at a time, and any number may read it
// while none writes.
// On failure: SetSize answers false and leaves an empty image; Load answers false when the data
// does not decode, and the image then holds no decoded picture. Nothing is logged.
#include "Nubo/core/ext/ipp/primitives/image_resize.h"
#include "Nubo/core/rt/vec.h"

#include <cstdint>

namespace ipp
{
template <typename T, int CHANNELS> class Image_Ref
{
public:
    Image_Ref() = default;
    Image_Ref(T* pixels, uint32_t width, uint32_t height, uint32_t step)
        : _width(width), _height(height), _step(step), _pixels(pixels)
    {
    }

    uint32_t GetWidth() const { return _width; }
    uint32_t GetHeight() const { return _height; }
    uint32_t GetStep() const { return _step; }
    T* GetPixels() { return _pixels; }
    const T* GetPixels() const { return _pixels; }
    T* GetPixel(uint32_t x, uint32_t y) { return Row(y) + uint64_t(x) * CHANNELS; }
    const T* GetPixel(uint32_t x, uint32_t y) const { return Row(y) + uint64_t(x) * CHANNELS; }

    // Resizes the whole view into the whole of `dst`, whose size and pixels the caller has set.
    void ResizeTo_Bilinear(Image_Ref& dst) const
        requires(CHANNELS == 3 && sizeof(T) == 1)
    {
        ext::ipp::ResizeLinearRgb(_pixels, int(_step), int(_width), int(_height), dst._pixels, int(dst._step),
                                  int(dst._width), int(dst._height));
    }

    // Halves the picture in place: each 2 x 2 block becomes one pixel, the average of the four,
    // in the top-left quarter of the buffer; size and step stay. An odd last row or column is
    // ignored.
    void DownSize()
    {
        for(uint32_t i = 0; i < _height / 2; i++)
            for(uint32_t j = 0; j < _width / 2; j++)
            {
                const T* top = GetPixel(2 * j, 2 * i);
                const T* bottom = GetPixel(2 * j, 2 * i + 1);
                T* out = GetPixel(j, i);
                for(int c = 0; c < CHANNELS; c++)
                    out[c] = T((top[c] + top[c + CHANNELS] + bottom[c] + bottom[c + CHANNELS]) >> 2);
            }
    }

protected:
    uint32_t _width = 0;
    uint32_t _height = 0;
    uint32_t _step = 0;
    T* _pixels = nullptr;

    T* Row(uint32_t y)
    {
        return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(_pixels) + uint64_t(y) * _step);
    }
    const T* Row(uint32_t y) const
    {
        return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(_pixels) + uint64_t(y) * _step);
    }
};

template <typename T, int CHANNELS> class Image;

template <> class Image<uint8_t, 3> : public Image_Ref<uint8_t, 3>
{
public:
    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image();

    // The step is width x 3 rounded up to a multiple of 8. False, with an empty image, when the
    // pixels cannot be allocated.
    [[nodiscard]] bool SetSize(uint32_t width, uint32_t height);
    // Decodes a PNG, JPEG, GIF (first frame) or WebP image; transparent pixels are blended over the
    // background. `channels`, when given, receives the file's channel count.
    [[nodiscard]] bool Load(const void* data, uint32_t len, const rt::Vec<uint8_t, 3>& background,
                            uint32_t* channels = nullptr);

private:
    void Free();
};
} // namespace ipp
