// The "X-Meta" header of a download by key, any text: what is taken holds a record of 160 bytes.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/gdp/gdp_cloud_replies.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    jxq::CloudByKeyMeta meta;
    if(jxq::ReadXMeta(std::string_view(reinterpret_cast<const char*>(data), size), meta))
        fuzz::Check(meta.record.size() == jxq::CloudByKeyMeta::RECORD_SIZE);
    return 0;
}
