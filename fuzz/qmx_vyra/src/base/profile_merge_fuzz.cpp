// Another user's profile JSON as a peer or the replicated store hands it over, with a member to
// set: the input is the key, a NUL, the value, a NUL, then the profile. The profile either stays
// byte for byte, or becomes an object that holds the value under the key.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/base/profile_merge.h"
#include "simple/json.h"

#include <cstring>
#include <string>

namespace
{
// The next NUL-ended part, advancing the view past it; the rest when there is no NUL.
rt::String_Ref NextPart(rt::String_Ref& rest)
{
    const void* nul = rest.GetLength() ? std::memchr(rest.Begin(), 0, rest.GetLength()) : nullptr;
    uint64_t len = nul ? uint64_t(static_cast<const char*>(nul) - rest.Begin()) : rest.GetLength();
    rt::String_Ref part(rest.Begin(), len);
    uint64_t skip = nul ? len + 1 : len;
    rest = rt::String_Ref(rest.Begin() + skip, rest.GetLength() - skip);
    return part;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rt::String_Ref rest = fuzz::Text(data, size);
    rt::String_Ref key = NextPart(rest);
    rt::String_Ref value = NextPart(rest);
    std::string before(rest.Begin() ? rest.Begin() : "", rest.GetLength());
    rt::String profile(rest);
    bool changed = osn::MergeKvIntoProfile(key, value, profile);
    std::string after(profile.Begin() ? profile.Begin() : "", profile.GetLength());
    if(!changed)
    {
        fuzz::Check(after == before);
        return 0;
    }
    simple::json merged(after);
    std::string held;
    fuzz::Check(merged.is_object());
    fuzz::Check(merged.get_kv(std::string(key.Begin() ? key.Begin() : "", key.GetLength()), held));
    fuzz::Check(held == std::string(value.Begin() ? value.Begin() : "", value.GetLength()));
    return 0;
}
