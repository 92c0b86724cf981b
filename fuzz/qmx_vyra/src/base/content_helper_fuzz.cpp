// The mention reader over an arbitrary content record: byte 0 is its kind, the rest its payload.
// Whatever it finds is an address it can be asked about.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/base/content_helper.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size < 1)
        return 0;
    std::vector<uint8_t> record(sizeof(osn_content) + size - 1);
    auto* content = reinterpret_cast<osn_content*>(record.data());
    content->kind = data[0];
    content->length = uint32_t(size - 1);
    std::memcpy(content->Payload(), data + 1, size - 1);
    const osn::ContentHelper mentions(*content);
    for(const osn::ContactAddress& address : mentions.GetMentioned())
        fuzz::Check(mentions.ContainReminder(address));
    return 0;
}
