#pragma once
// The picture size the pages show for a video, from the media library's texts: the stored width
// and height, the width recomputed from the display aspect ratio when there is one (height x ratio,
// rounded), both swapped for a rotation of 90 or 270. Numbers are the texts' leading decimals
// (digits after a '.' dropped); a text that is none reads 0.
//
// Threads: a pure function.
// On failure: false when a size or the recomputed width is outside int (a crafted ratio can make
// it any double), so that no size is reported.
#include <string>

namespace MediaInfoLib::_details
{
bool VideoPictureSize(const std::string& rotation, const std::string& width, const std::string& height,
                      const std::string& display_aspect_ratio, int& out_width, int& out_height);
// The leading decimal integer of a text; 0 when there is none or it does not fit.
long long LeadingInteger(const std::string& text);
} // namespace MediaInfoLib::_details
