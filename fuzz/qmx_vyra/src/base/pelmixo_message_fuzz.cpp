// A bridge message and an outgoing request of the partner chat. Input byte 0 chooses which reader
// runs; the rest is the JSON. A message read has a greeting that keeps to its own length byte, and
// a wrapped request is JSON again.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/base/pelmixo.h"

#include <nlohmann/json.hpp>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size < 1)
        return 0;
    const rt::String_Ref json = fuzz::Text(data + 1, size - 1);
    if(data[0] & 1)
    {
        const std::vector<uint8_t> greeting(data, data + std::min<size_t>(size, 133));
        const rt::String out = osn::Pelmixo::NewContent(json, greeting);
        if(!out.IsEmpty())
            fuzz::Check(nlohmann::json::accept(std::string(out.Begin(), out.GetLength())));
        return 0;
    }
    uint32_t checksum;
    uint64_t timestamp;
    rt::String content, greeting;
    if(!osn::Pelmixo::ParseMessage(json, checksum, timestamp, content, greeting))
        return 0;
    fuzz::Check(greeting.GetLength() >= 33 && greeting.GetLength() <= 133);
    fuzz::Check(uint8_t(greeting.Begin()[32]) == greeting.GetLength());
    return 0;
}
