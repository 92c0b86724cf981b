// A feed post's JSON from a peer, re-posted: the answer is refused or JSON that parses back, with
// the comment as its post and a path of hops.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/nodes/repost_json.h"

#include <nlohmann/json.hpp>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    osn_media_quote quote{};
    std::string out;
    if(!osn::MakeRepostJson(text, "comment", "link", quote, out))
        return 0;
    const nlohmann::json repost = nlohmann::json::parse(out);
    fuzz::Check(repost.is_object() && repost["path"].is_object());
    fuzz::Check(repost["post"] == "comment" && repost["path"]["items"].is_array());
    return 0;
}
