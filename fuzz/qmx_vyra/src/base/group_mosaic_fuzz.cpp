// Member pictures as peers publish them: the input cut at each "\x00\xff" into up to ten pictures.
// Whatever they hold, the mosaic is a 320 x 320 WebP.
#include "fuzz/fuzz_check.h"
#include "fuzz/qmx_vyra/src/base/input_parts.h"
#include "qmx_vyra/src/base/group_avatar.h"

#include <webp/decode.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string> pictures = fuzz::InputParts(data, size, 10);
    const std::string mosaic = osn::DrawMosaic(pictures);
    int width = 0, height = 0;
    fuzz::Check(WebPGetInfo(reinterpret_cast<const uint8_t*>(mosaic.data()), mosaic.size(), &width, &height));
    fuzz::Check(width == 320 && height == 320);
    return 0;
}
