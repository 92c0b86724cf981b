/*
 * Passes each conversion on to a function pointer held in one atomic.
 */
#include "qmx_vyra/src/base/sticker_converter.h"

#include <atomic>

namespace osn
{
namespace
{
std::atomic<ConvertWebpFunction> g_converter{nullptr};
}

void SetStickerConverter(ConvertWebpFunction converter) { g_converter.store(converter); }

int ConvertWebp(rt::String_Ref source, rt::String_Ref destination, uint16_t max_width, uint16_t max_height,
                uint64_t max_bytes)
{
    // Loaded once, so that removing the converter between the test and the call cannot cause a
    // call through null.
    ConvertWebpFunction converter = g_converter.load();
    return converter ? converter(source, destination, max_width, max_height, max_bytes)
                     : CONVERT_WEBP_UNSUPPORTED;
}
} // namespace osn
