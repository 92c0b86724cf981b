/*
 * Builds content records in one byte buffer: a kind byte, a 4-byte payload length and the payload,
 * which may hold further records. The constructors that write add up the payload length in 64
 * bits, let _Begin size the buffer and write the header, then fill the payload through the pointer
 * it returns. A null pointer means the length did not fit, and the empty record stays. The general
 * constructor wraps from the inside out, or only points to the caller's record.
 */
#include "qmx_vyra/src/base/smart_content.h"

#include <cstring>

namespace osn
{
namespace
{
constexpr uint32_t HEADER = sizeof(osn_content);
constexpr uint8_t COUNTDOWN_HEADER = 5; // the header length byte and the countdown

uint8_t* PutU32(uint8_t* at, uint32_t value)
{
    // Copied bytewise because the position need not be aligned for a 32-bit value.
    std::memcpy(at, &value, 4);
    return at + 4;
}

uint8_t* PutRecord(uint8_t* at, uint8_t kind, const void* data, uint32_t length)
{
    at[0] = kind;
    at = PutU32(at + 1, length);
    // An empty payload may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if(length)
        std::memcpy(at, data, length);
    return at + length;
}

uint8_t* PutWhole(uint8_t* at, const osn_content& content)
{
    return PutRecord(at, content.kind, content.Payload(), content.length);
}
} // namespace

uint8_t* SmartContent::_Begin(uint8_t kind, uint64_t length)
{
    // Leaves room for the 5 header bytes, so that GetSize cannot wrap: the longest payload is
    // 4294967290.
    const bool fits = length <= UINT32_MAX - HEADER;
    if(!fits)
        kind = osne_mime_null, length = 0;
    _bytes.assign(HEADER + length, 0);
    _bytes[0] = kind;
    PutU32(_bytes.data() + 1, uint32_t(length));
    return fits ? _bytes.data() + HEADER : nullptr;
}

SmartContent::SmartContent(const void* data, unsigned int length)
{
    if(uint8_t* at = _Begin(osne_mime_binary, length); at && length)
        std::memcpy(at, data, length);
}

SmartContent::SmartContent(rt::String_Ref text)
{
    if(uint8_t* at = _Begin(osne_mime_text_utf8, text.GetLength()); at && text.GetLength())
        std::memcpy(at, text.Begin(), text.GetLength());
}

SmartContent::SmartContent(const osn_content* const* items, unsigned int count)
{
    uint64_t length = 0;
    // Each item counts with its own header: payloads of 10 and 20 bytes give 15 + 25 = 40.
    for(unsigned int i = 0; i < count; i++)
        length += HEADER + uint64_t(items[i]->length);
    if(uint8_t* at = _Begin(osne_mime_compound, length); at)
        for(unsigned int i = 0; i < count; i++)
            at = PutWhole(at, *items[i]);
}

SmartContent::SmartContent(rt::String_Ref text, rt::String_Ref link)
{
    const uint64_t a = text.GetLength(), b = link.GetLength();
    // The 8 bytes are the two lengths. A 3-byte text and a 5-byte link make a payload of 16, with
    // the text at 8 and the link at 11.
    if(uint8_t* at = _Begin(osne_mime_text_and_link, a + b + 8); at)
    {
        at = PutU32(PutU32(at, uint32_t(a)), uint32_t(b));
        if(a)
            std::memcpy(at, text.Begin(), a);
        if(b)
            std::memcpy(at + a, link.Begin(), b);
    }
}

SmartContent::SmartContent(osn_cstr text, osn_cdata data)
{
    const bool binary = data.data && data.length;
    // A 4-byte text with 10 data bytes takes 9 + 15 = 24; without data the second record is left
    // out whole.
    const uint64_t length = uint64_t(text.length) + HEADER + (binary ? uint64_t(data.length) + HEADER : 0);
    if(uint8_t* at = _Begin(osne_mime_complex, length); at)
    {
        at = PutRecord(at, osne_mime_text_utf8, text.text, text.length);
        if(binary)
            PutRecord(at, osne_mime_binary, data.data, data.length);
    }
}

SmartContent::SmartContent(const osn_media_quote& quote, const osn_content& content)
{
    _WriteQuote(quote, content);
}

SmartContent::SmartContent(int countdown, const osn_content& content) { _WriteCountdown(countdown, content); }

SmartContent::SmartContent(const osn_content& content, int countdown, const osn_media_quote* quote)
{
    if(!countdown && !quote)
    {
        _borrowed = &content;
        return;
    }
    if(!quote)
    {
        _WriteCountdown(countdown, content);
        return;
    }
    _WriteQuote(*quote, content);
    if(countdown)
    {
        // _WriteCountdown refills _bytes, which would destroy the record it has to copy, so the
        // quoted record moves to a buffer of its own first.
        std::vector<uint8_t> quoted;
        quoted.swap(_bytes);
        _WriteCountdown(countdown, *reinterpret_cast<const osn_content*>(quoted.data()));
    }
}

void SmartContent::_WriteQuote(const osn_media_quote& quote, const osn_content& content)
{
    const uint64_t length = sizeof(osn_media_quote) + uint64_t(HEADER) + content.length;
    if(uint8_t* at = _Begin(osne_mime_quote, length); at)
    {
        std::memcpy(at, &quote, sizeof(quote));
        PutWhole(at + sizeof(quote), content);
    }
}

void SmartContent::_WriteCountdown(int countdown, const osn_content& content)
{
    const uint64_t length = COUNTDOWN_HEADER + uint64_t(HEADER) + content.length;
    if(uint8_t* at = _Begin(osne_mime_countdown, length); at)
    {
        at[0] = COUNTDOWN_HEADER;
        PutU32(at + 1, uint32_t(countdown));
        PutWhole(at + COUNTDOWN_HEADER, content);
    }
}
} // namespace osn
