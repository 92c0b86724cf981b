#pragma once
// jxq::api_text::Text: a framework string view as std::string, for the API's JSON and console text.
//
// Threads: none of its own.
// On failure: none; a null view reads as empty.
#include "Nubo/core/rt/string_ref.h"

#include <string>

namespace jxq::api_text
{
inline std::string Text(const rt::String_Ref& text)
{
    return std::string(text.Begin() ? text.Begin() : "", text.GetLength());
}
} // namespace jxq::api_text
