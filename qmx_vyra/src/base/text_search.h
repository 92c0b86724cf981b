#pragma once
// Finds the first of several texts, taken in list order, inside a text.
//
// Threads: pure.
#include "Nubo/core/rt/string_ref.h"

#include <cstdint>

namespace osn::_details
{
// The position of the first listed text that occurs in text (list order, not position order), or
// 0xFFFFFFFF when none does.
uint32_t search_subs(const rt::String_Ref& text, const rt::String_Ref* subs, uint32_t count);
} // namespace osn::_details
