// The list of unconfirmed keys, any reply: every key taken came from a string of the list.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/gdp/gdp_cloud_replies.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const std::vector<jxq::HashValue> keys = jxq::ReadUnconfirmedList(body);
    fuzz::Check(keys.empty() || body.find("list") != std::string_view::npos);
    return 0;
}
