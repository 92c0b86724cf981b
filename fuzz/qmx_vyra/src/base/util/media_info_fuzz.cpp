// Arbitrary bytes as a media blob: whatever the library makes of them, the information is one
// JSON object (its texts escaped) and the cover a byte string.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/base/util/media_info_helper.h"
#include "simple/json.h"

#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MediaInfoLib::MediaInfoHelper media("", true);
    if(!media.LoadMemory(data, uint32_t(size)))
        return 0;
    fuzz::Check(!media.LoadMemory(data, uint32_t(size)));
    rt::String json;
    if(media.GetInfoJson(json))
    {
        simple::json parsed(std::string_view(json.Begin(), json.GetLength()));
        fuzz::Check(parsed.is_object());
    }
    std::string cover;
    fuzz::Check(media.GetCover(cover));
    return 0;
}
