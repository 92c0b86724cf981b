// The cloud service's answer for a minute of relay messages: handing it on never reads outside
// it, and every message it hands on is a whole message of valid size.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/mrc/mrc_cloud_batch.h"
#include "qmx_net/src/mrc/mrc_message.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size > 1 << 16)
        return 0;
    const std::string answer(reinterpret_cast<const char*>(data), size);
    jxq::MrcCloudBatch::HandOn(answer,
                               [](const jxq::DhtAddress&, std::string_view message)
                               {
                                   const auto* m = reinterpret_cast<const jxq::MrcMessage*>(message.data());
                                   fuzz::Check(message.size() >= jxq::MrcMessage::HEADER_SIZE &&
                                               m->IsValidSize(int(message.size())) &&
                                               m->GetSize() == message.size());
                               });
    return 0;
}
