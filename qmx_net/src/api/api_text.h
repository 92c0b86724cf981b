#pragma once
// jxq::api_text::Text: a framework string view as std::string, for the API's JSON and console text;
// Unquoted: a text without its enclosing quotes.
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
// Without one pair of enclosing single or double quotes.
inline std::string Unquoted(const std::string& text)
{
    if(text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        return text.substr(1, text.size() - 2);
    return text;
}
} // namespace jxq::api_text
