#include "qmx_vyra/src/base/pelmixo_pictures.h"

#include "Nubo/core/ext/ipp/image_encoder.h"

#include <cmath>

namespace osn::_details
{
namespace
{
constexpr int SIDE = Blobs::PELMIXO_SIDE;

struct Colour
{
    float r, g, b;
};

// A disc shaded from the centre colour to the edge colour, a lighter ring near its edge and a
// transparent outside, with a one-pixel soft edge.
std::vector<uint8_t> Disc(Colour centre, Colour edge)
{
    std::vector<uint8_t> pixels(size_t(SIDE) * SIDE * 4);
    const float half = SIDE / 2.0f;
    for(int y = 0; y < SIDE; y++)
        for(int x = 0; x < SIDE; x++)
        {
            const float d = std::hypot(x + 0.5f - half, y + 0.5f - half) / half; // 0 centre, 1 edge
            const float t = std::fmin(d, 1.0f);
            const float ring = d > 0.80f && d < 0.88f ? 0.35f : 0.0f;
            auto channel = [&](float a, float b)
            { return uint8_t(std::fmin(255.0f, (a + (b - a) * t) * (1 - ring) + 255.0f * ring)); };
            uint8_t* p = &pixels[(size_t(y) * SIDE + x) * 4];
            p[0] = channel(centre.r, edge.r);
            p[1] = channel(centre.g, edge.g);
            p[2] = channel(centre.b, edge.b);
            p[3] = uint8_t(255.0f * std::fmax(0.0f, std::fmin(1.0f, (1.0f - d) * half)));
        }
    ipp::ImageEncoder encoder;
    if(!encoder.Encode(pixels.data(), 4, SIDE, SIDE, SIDE * 4, ipp::IMAGE_CODEC_PNG))
        return {};
    return std::vector<uint8_t>(encoder.GetOutput(), encoder.GetOutput() + encoder.GetOutputSize());
}
} // namespace

const std::vector<std::vector<uint8_t>>& Blobs::Pelmixo()
{
    static const std::vector<std::vector<uint8_t>> images = {
        Disc({120, 210, 255}, {40, 72, 180}), // a partner-service sender: sky to deep blue
        Disc({255, 196, 92}, {214, 84, 48}),  // the partner chat: amber to red
    };
    return images;
}
} // namespace osn::_details
