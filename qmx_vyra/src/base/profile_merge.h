#pragma once
// osn::MergeKvIntoProfile: sets one string member of a profile JSON object, as other users'
// profiles and the user's own are kept: the whole object is rewritten compactly with its members in
// sorted order and non-ASCII characters as they are.
// Threads: a pure function of its arguments.
// On failure: false, the profile untouched, when it is not a JSON object (an empty text counts as
// the empty object), when the member already holds exactly that string, or when the value is not
// valid UTF-8.
#include "Nubo/core/rt/string.h"

namespace osn
{
bool MergeKvIntoProfile(const rt::String_Ref& key, const rt::String_Ref& value, rt::String& profile);
} // namespace osn
