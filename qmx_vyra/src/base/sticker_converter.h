#pragma once
// The image converter the sticker service calls: the image conversion library's convert_webp,
// which the application installs at its start (the social library cannot link it). It turns the
// GIF, PNG, JPEG or WebP file at the source path into a WebP file at the destination within the
// size and byte limits and answers a status: 0 success, 1 input unreadable, 2 output not
// writable, 3 unsupported format, 4 conversion not required, 5 decoding failed, 6 encoding failed,
// 7 output larger than the byte limit.
//
// Threads: installed and called from any thread; a converter must be re-entrant.
// On failure: with no converter installed every call answers 3 (unsupported format).
#include "Nubo/core/rt/string_ref.h"

#include <cstdint>

namespace osn
{
using ConvertWebpFunction = int (*)(rt::String_Ref source, rt::String_Ref destination, uint16_t max_width,
                                    uint16_t max_height, uint64_t max_bytes);

enum : int
{
    CONVERT_WEBP_OK = 0,
    CONVERT_WEBP_UNSUPPORTED = 3,
    CONVERT_WEBP_LAST_STATUS = 7,
};

// Null removes the converter.
void SetStickerConverter(ConvertWebpFunction converter);
int ConvertWebp(rt::String_Ref source, rt::String_Ref destination, uint16_t max_width, uint16_t max_height,
                uint64_t max_bytes);
} // namespace osn
