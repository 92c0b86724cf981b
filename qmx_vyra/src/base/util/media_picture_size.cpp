/*
 * Turns the media library's number texts into a picture size as shown on screen. VideoPictureSize
 * reads the stored sides, recomputes the width from the display aspect ratio if there is one, then
 * swaps the sides for a quarter turn; the outputs are written only on success. Texts that do not
 * start with a number count as 0.
 */
#include "qmx_vyra/src/base/util/media_picture_size.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace MediaInfoLib::_details
{
namespace
{
double LeadingNumber(const std::string& text)
{
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() ? value : 0;
}

bool FitsInt(double value)
{
    return std::isfinite(value) && value >= double(std::numeric_limits<int>::min()) &&
           value <= double(std::numeric_limits<int>::max());
}
} // namespace

long long LeadingInteger(const std::string& text)
{
    long long value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() ? value : 0;
}

bool VideoPictureSize(const std::string& rotation, const std::string& width, const std::string& height,
                      const std::string& display_aspect_ratio, int& out_width, int& out_height)
{
    const long long stored_w = LeadingInteger(width), stored_h = LeadingInteger(height);
    if(!FitsInt(double(stored_w)) || !FitsInt(double(stored_h)))
        return false;
    int w = int(stored_w), h = int(stored_h);
    if(!display_aspect_ratio.empty())
    {
        // A stored 720 by 576 with ratio "1.778" gives 1024.628, cut to a width of 1024; the added
        // half makes the cut round to nearest.
        const double computed = double(h) * LeadingNumber(display_aspect_ratio) + 0.5;
        // Checked before the cast, since converting an out-of-range double to int is undefined.
        if(!FitsInt(computed))
            return false;
        w = int(computed);
    }
    const long long turn = LeadingInteger(rotation);
    if(turn == 90 || turn == 270)
        std::swap(w, h);
    out_width = w, out_height = h;
    return true;
}
} // namespace MediaInfoLib::_details
