// A media description from the pages, read as a file message's and a large file's: no crash, a
// non-empty text preview implies a preview at all, and the service's text holds at most a
// non-negative duration.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/nodes/media_description.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const osn_cstr description = {uint32_t(size), reinterpret_cast<const char*>(data)};
    fuzz::Check(!osn::HasTextPreview(description, false) || osn::HasTextPreview(description, true));
    const nlohmann::json text = osn::LargeFileServiceText(description);
    fuzz::Check(text.is_object() && text.size() <= 1);
    if(!text.empty())
        fuzz::Check(text["duration"].is_number() && text["duration"].get<double>() >= 0);
    return 0;
}
