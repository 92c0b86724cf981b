// Another device's preferences: the first byte picks the reader (even: the private document
// through LoadFrom, odd: a profile's "blocklist" through BlockList::Merge); the rest is the JSON
// text. A document that loads saves as one that loads back to itself, and merging the same block
// list twice leaves what merging it once left.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/base/block_list.h"
#include "qmx_vyra/src/base/preference_manager.h"
#include "simple/json.h"
#include "tests/qmx_vyra/src/base/fake_preference_host.h"

#include <string_view>

namespace
{
void LoadDocument(const rt::String_Ref& text)
{
    vyra_testing::FakePreferenceHost host, again_host;
    osn::PreferenceManager prefs(host), again(again_host);
    if(!prefs.LoadFrom(text, true))
        return;
    fuzz::Check(prefs.Save());
    const std::string saved = host.StoredPreferences().dump();
    fuzz::Check(again.LoadFrom(rt::String_Ref(saved), false));
    fuzz::Check(again.Save());
    fuzz::Check(again_host.StoredPreferences().dump() == saved);
}

void MergeBlockList(const rt::String_Ref& text)
{
    const simple::json incoming(std::string_view(text.Begin() ? text.Begin() : "", text.GetLength()));
    osn::BlockList once, twice;
    const int64_t taken = once.Merge(incoming);
    fuzz::Check(taken >= 0 && (taken == 0 || incoming.is_array()));
    twice.Merge(incoming);
    twice.Merge(incoming);
    nlohmann::json a, b;
    fuzz::Check(once.List({}, false, a) && twice.List({}, false, b) && a == b);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size == 0)
        return 0;
    const rt::String_Ref text = fuzz::Text(data + 1, size - 1);
    if(data[0] % 2 == 0)
        LoadDocument(text);
    else
        MergeBlockList(text);
    return 0;
}
