/*
 * Saves and loads preferences by turning string references into NUL-terminated texts for the C
 * preference functions. Numbers travel as decimal text through the same string calls.
 */
#include "Nubo/core/os/preferences.h"

#include "Nubo/core/os/objc_wrap.h"
#include "Nubo/core/os/preference_file.h"

#include <cstdlib>
#include <string>

namespace os
{
namespace
{
std::string Text(const rt::String_Ref& s)
{
    // Empty text is handled apart, so its Begin() pointer is never used.
    return s.IsEmpty() ? std::string() : std::string(s.Begin(), s.GetLength());
}
} // namespace

void SetPreferenceLocation(const rt::String_Ref& path)
{
    _details::PreferenceFile::Get().SetPath(Text(path));
}

bool SavePreferenceString(const rt::String_Ref& name, const rt::String_Ref& value)
{
    _objc_preference_save_string(Text(name).c_str(), Text(value).c_str());
    return true;
}

bool SavePreference(const rt::String_Ref& name, int value)
{
    return SavePreferenceString(name, std::to_string(value));
}

bool LoadPreferenceString(const rt::String_Ref& name, rt::String& value, const rt::String_Ref& default_value)
{
    char buf[1024];
    int len = _objc_preference_load_string(Text(name).c_str(), buf, sizeof(buf));
    // A length of 0 means missing, too long or stored empty, so an empty stored text also gives
    // the default and false.
    if(len > 0)
    {
        value = rt::String_Ref(buf, len);
        return true;
    }
    value = default_value;
    return false;
}

int LoadPreference(const rt::String_Ref& name, int default_value)
{
    rt::String text;
    if(!LoadPreferenceString(name, text))
        return default_value;
    // Reading stops at the first character that doesn't fit: "12px" gives 12.
    return int(std::strtol(text.Begin(), nullptr, 10));
}
} // namespace os
