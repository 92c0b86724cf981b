// An upload's reply: the first two bytes pick the status, the rest is the body.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/gdp/gdp_cloud_replies.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size < 2)
        return 0;
    const int status = (data[0] << 8 | data[1]) % 600;
    const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
    if(jxq::IsUploadSettled(status, body))
        fuzz::Check(body.find('{') != std::string_view::npos);
    return 0;
}
