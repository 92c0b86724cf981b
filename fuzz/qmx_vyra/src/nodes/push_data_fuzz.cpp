// A push text handed to the node: whatever the text, reading it either refuses it or gives a
// whole relay message of exactly the decoded size.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/mrc/mrc_message.h"
#include "qmx_vyra/src/nodes/lib_api_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint64_t> block;
    const jxq::MrcMessage* message = osn::ReadPushMessage(fuzz::Text(data, size), block);
    if(message)
    {
        fuzz::Check(message->GetSize() <= block.size() * 8);
        (void)message->GetHashValue();
    }
    return 0;
}
