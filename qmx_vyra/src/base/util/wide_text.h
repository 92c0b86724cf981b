#pragma once
// The text conversions of the media reader: UTF-8 to the media library's wide strings (32-bit
// characters) and back, and the library's Base64 cover text decoded.
//
// Threads: pure functions.
// On failure: the conversions answer false and leave their output as it was; the decoders always
// succeed, keeping what decoded before the first character outside the alphabet.
#include "Nubo/core/rt/string.h"

#include <string>

namespace MediaInfoLib
{
// Code points up to U+10FFFF, no surrogates, no overlong forms; replaces out.
bool UTF8ToWideString(const rt::String_Ref& text, std::wstring& out);
bool WideStringToUTF8(const std::wstring& text, rt::String& out);
bool WideStringToUTF8(const std::wstring& text, std::string& out);

extern const std::wstring base64_chars;
// Appends the bytes of the Base64 text up to its first '=' or character outside the alphabet; a
// last group of two or three characters gives one or two bytes.
bool Base64Decode(const std::wstring& text, std::string& out);
bool Base64Decode(const std::wstring& text, rt::String& out);
} // namespace MediaInfoLib
