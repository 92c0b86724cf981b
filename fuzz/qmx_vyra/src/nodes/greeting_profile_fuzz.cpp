// A profile another user published, as the greeting calls read it: the answer is the text
// unchanged when it is no JSON object, else an object without "peer".
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/nodes/greeting_records.h"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string stored(reinterpret_cast<const char*>(data), size);
    osn_greeting greeting = {};
    greeting.bytes[32] = uint8_t(69 + (size % 65));
    const std::string answer = osn::GreetingProfile(greeting, &stored);
    const nlohmann::json parsed = nlohmann::json::parse(stored, nullptr, false);
    if(!parsed.is_object())
    {
        fuzz::Check(answer == stored);
        return 0;
    }
    const nlohmann::json read = nlohmann::json::parse(answer, nullptr, false);
    fuzz::Check(read.is_object() && !read.contains("peer"));
    (void)osn::GreetingProfile(greeting, nullptr);
    return 0;
}
