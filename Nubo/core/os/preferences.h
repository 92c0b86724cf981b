#pragma once
// The user's preferences: texts stored by name (see preference_file.h for where they live).
#include "Nubo/core/rt/string.h"

namespace os
{
// The preferences file to use from now on; empty text goes back to the default location.
void SetPreferenceLocation(const rt::String_Ref& path);
bool SavePreferenceString(const rt::String_Ref& name, const rt::String_Ref& value);
bool SavePreference(const rt::String_Ref& name, int value);
// The stored text, or the default and false when none (or it is 1024 bytes or longer).
bool LoadPreferenceString(const rt::String_Ref& name, rt::String& value,
                          const rt::String_Ref& default_value = {});
// The stored text read as a decimal number (0 when it holds no digit), or the default.
int LoadPreference(const rt::String_Ref& name, int default_value);
} // namespace os
