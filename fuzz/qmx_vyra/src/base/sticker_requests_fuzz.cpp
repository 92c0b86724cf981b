// The pages' sticker requests and another device's sticker document. The first byte picks the
// call (0 query, 1 update, 2 merge); the rest is the text. Every answer is
// JSON, every update code one of the service's, and merging the same document a second time
// appends nothing.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/base/sticker_manager.h"
#include "simple/json.h"

#include <string_view>

namespace
{
bool IsAnswer(const rt::String& answer)
{
    simple::json parsed(std::string_view(answer.Begin(), answer.GetLength()));
    return parsed.is_object() && (parsed.contains("data") || parsed.contains("error"));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size == 0)
        return 0;
    const rt::String_Ref text = fuzz::Text(data + 1, size - 1);
    osn::StickerManager manager;
    switch(data[0] % 3)
    {
    case 0: fuzz::Check(IsAnswer(manager.Query(text))); break;
    case 1:
    {
        const int32_t code = manager.Update(text);
        fuzz::Check(code == 0 || code == 4097 || code == 4103 || code == 4104);
        fuzz::Check(IsAnswer(manager.Query(R"({"sticker_id":"*"})")));
        break;
    }
    default:
    {
        const simple::json incoming(std::string_view(text.Begin() ? text.Begin() : "", text.GetLength()));
        const int64_t first = manager.Merge(incoming);
        fuzz::Check(first >= -1);
        fuzz::Check(manager.Merge(incoming) <= 0);
        fuzz::Check(IsAnswer(manager.Query(R"({"package_id":"*"})")));
        break;
    }
    }
    return 0;
}
