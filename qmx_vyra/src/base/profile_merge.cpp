#include "qmx_vyra/src/base/profile_merge.h"

#include "simple/json.h"

#include <string>
#include <string_view>

namespace osn
{
namespace
{
std::string_view View(const rt::String_Ref& text) { return std::string_view(text.Begin(), text.GetLength()); }
} // namespace

bool MergeKvIntoProfile(const rt::String_Ref& key, const rt::String_Ref& value, rt::String& profile)
{
    simple::json object(profile.IsEmpty() ? std::string_view("{}") : View(profile));
    if(!object.is_object())
        return false;
    std::string name(View(key)), text(View(value));
    // By member name only: a key beginning with '/' is a name here, not a JSON pointer.
    auto held = object.find(name);
    if(held != object.end() && held->is_string() && held->get_ref<const std::string&>() == text)
        return false;
    object[name] = text;
    std::string dumped;
    try
    {
        dumped = object.dump();
    }
    catch(const nlohmann::json::exception&) // a value that is no UTF-8 text
    {
        return false;
    }
    profile = rt::String_Ref(dumped.data(), dumped.size());
    return true;
}
} // namespace osn
