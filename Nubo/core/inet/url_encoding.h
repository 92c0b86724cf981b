#pragma once
// inet::UrlEncoding: a text percent-encoded for a URL, keeping only ASCII letters and digits; every
// other byte, "-_.~" included, becomes '%' and two upper-case hexadecimal digits. (os::UrlEncode
// keeps the unreserved punctuation.)
//
// Threads: a value; nothing shared.
// On failure: an allocation that fails leaves the text empty.
#include "Nubo/core/rt/string.h"

namespace inet
{
class UrlEncoding : public rt::String
{
public:
    explicit UrlEncoding(const rt::String_Ref& text);
};
} // namespace inet
