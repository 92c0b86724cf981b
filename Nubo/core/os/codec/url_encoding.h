#pragma once
// URL percent-encoding: the unreserved characters stay, every other byte becomes %XX (upper case).
// '+' means nothing special in either direction.
//
// Threads: the functions keep no state; any thread may call any of them at once.
// On failure: a decoder stops at a bad escape and keeps what it decoded before it; the string forms
// answer false only when the string cannot grow, leaving it as it was.
#include <cstdint>

#include "Nubo/core/rt/string.h"

namespace os
{
// The output needs 3 bytes per input byte; answers the length written.
uint32_t UrlEncode(const char* text, uint32_t len, char* out);
// The output needs len bytes. Stops at a '%' not followed by two hexadecimal digits and answers
// the length written up to there.
uint32_t UrlDecode(const char* text, uint32_t len, char* out);

// False only when the string cannot hold the result.
[[nodiscard]] bool UrlEncode(const rt::String_Ref& text, rt::String& out);
[[nodiscard]] bool UrlDecode(const rt::String_Ref& text, rt::String& out);
} // namespace os
