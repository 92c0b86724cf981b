#pragma once
// UTF-8 <-> UTF-16 (16-bit units in host order). A surrogate pair H, L maps to the value
// (H - 0xD800) * 1024 + (L - 0xDC00) in a four-byte sequence, without the 0x10000 offset of the
// Unicode standard: peers exchange text in this form, so both directions keep it.
// Each conversion has a counting pass so that callers allocate once.
//
// Threads: the functions keep no state; any thread may call any of them at once; a __UTF8 belongs
// to the thread that made it.
// On failure: nothing fails; bytes and units that make no character are skipped, as said below.
#include <cstdint>

#include "Nubo/core/rt/buffer.h"
#include "Nubo/core/rt/string_ref.h"

namespace os
{
// UTF-16 to UTF-8. A surrogate unit takes the next unit with it; when that one is not a low
// surrogate, both give nothing.
uint64_t UTF8EncodeLength(const uint16_t* units, uint64_t count);
uint32_t UTF8Encode(const uint16_t* units, uint64_t count, char* out);

// UTF-8 to UTF-16. Stray continuation bytes and leads of 0xF4 and above are skipped; a sequence cut
// short by the end gives nothing.
uint64_t UTF8DecodeLength(const char* text, uint64_t len);
uint32_t UTF8Decode(const char* text, uint64_t len, uint16_t* out);

// The byte offset after n characters; 0 when the text ends first.
uint64_t UTF8ByteOffset(const char* text, uint64_t len, uint64_t n);

// The UTF-8 size to reserve for a text of len bytes in the named charset, or -1 for a charset
// this platform does not know; code_page receives the ISO-8859 part number, else 0.
int64_t UTF8EncodeLengthMax(const char* text, uint64_t len, const rt::String_Ref& charset,
                            uint32_t& code_page);
// Code page 0 (text already taken as UTF-8) copies the bytes and a NUL and answers len; other code
// pages are not converted here and answer 0.
uint64_t UTF8Encode(const char* text, uint64_t len, char* out, uint32_t code_page);

// UTF-8 text converted from UTF-16 and the buffer that holds it (NUL-terminated), passed wherever
// a UTF-8 view is wanted. The units are taken up to the first zero unit.
class __UTF8 : public rt::String_Ref
{
    rt::BufferOpBase<rt::_details::BufStgAdjustable<char>> _buffer;

public:
    __UTF8() = default;
    __UTF8(const uint16_t* units, int count) { Convert(units, count); }
    __UTF8(const __UTF8&) = delete;
    __UTF8& operator=(const __UTF8&) = delete;
    void Convert(const uint16_t* units, int count);
};
} // namespace os
