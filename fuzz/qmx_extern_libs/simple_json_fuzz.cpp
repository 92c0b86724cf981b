// JSON texts from peers, the cloud and pages, read with get_kv: the first line is the key or
// pointer, the rest the text. Nothing may throw, a refused read leaves its output alone, and a
// parsed value dumps to a text that parses back to itself.
#include "simple/json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
void Check(bool holds)
{
    if(!holds)
        std::abort();
}

template <typename T> void ReadAs(const simple::json& j, std::string_view key, const T& sentinel)
{
    T out = sentinel;
    if(!j.get_kv(key, out))
        Check(out == sentinel);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t line_end = std::min(input.find('\n'), input.size());
    // Exact copies, so that a read past either one is caught.
    const std::string key(input.substr(0, line_end));
    const std::string text(input.substr(std::min(line_end + 1, input.size())));

    simple::json j(text);
    simple::json parsed;
    if(parsed.parse(text))
        Check(parsed == j);
    else
        Check(parsed.is_discarded() && (text.empty() ? j.is_null() : j.is_discarded()));
    if(!j.is_discarded())
        Check(simple::json(j.dump()) == j);

    ReadAs<simple::json>(j, key, simple::json("[7]"));
    ReadAs<int>(j, key, 7);
    ReadAs<long long>(j, key, 7);
    ReadAs<unsigned char>(j, key, 7);
    ReadAs<unsigned short>(j, key, 7);
    ReadAs<unsigned long long>(j, key, 7);
    ReadAs<std::string>(j, key, "7");
    ReadAs<bool>(j, key, true);
    return 0;
}
