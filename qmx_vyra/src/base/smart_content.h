#pragma once
// osn::SmartContent: one content record (message_records.h) as the senders build it: a text, raw
// bytes, a text with a link, a complex text with an optional binary part, or a content wrapped in
// a quote and a countdown header. The record is either written into the object's own buffer or,
// when the general constructor has nothing to wrap, the caller's record itself, which must then
// outlive the object.
//
// Nesting, from the outside in: at most one countdown header, at most one quote, the body.
//
// Threads: one thread at a time per object.
// On failure: a record whose length would pass 32 bits is written as an empty content (kind 0).
#include "Nubo/core/rt/string.h"
#include "qmx_vyra/src/base/message_records.h"

#include <cstdint>
#include <vector>

namespace osn
{
class SmartContent
{
public:
    // Kind 1.
    SmartContent(const void* data, unsigned int length);
    // Kind 13.
    explicit SmartContent(rt::String_Ref text);
    // Kind 29: the text, then the link.
    SmartContent(rt::String_Ref text, rt::String_Ref link);
    // Kind 30: a kind-13 record of the text, then a kind-1 record of the data when it has bytes.
    SmartContent(osn_cstr text, osn_cdata data);
    // Kind 20: copies of the items, one after the other.
    SmartContent(const osn_content* const* items, unsigned int count);
    // Kind 27: the quote, then a copy of the content.
    SmartContent(const osn_media_quote& quote, const osn_content& content);
    // Kind 31: header length 5, the countdown, then a copy of the content.
    SmartContent(int countdown, const osn_content& content);
    // The countdown header around the quote around the content, each only when asked for; with
    // neither the content is borrowed, not copied.
    SmartContent(const osn_content& content, int countdown, const osn_media_quote* quote);

    SmartContent(const SmartContent&) = delete;
    SmartContent& operator=(const SmartContent&) = delete;

    const osn_content& Get() const
    {
        return _borrowed ? *_borrowed : *reinterpret_cast<const osn_content*>(_bytes.data());
    }
    operator const osn_content&() const { return Get(); }
    // The whole record: 5 + the payload length.
    uint32_t GetSize() const { return uint32_t(sizeof(osn_content)) + Get().length; }
    bool IsBorrowed() const { return _borrowed != nullptr; }

private:
    std::vector<uint8_t> _bytes;
    const osn_content* _borrowed = nullptr;

    // Starts a record of the kind with room for length payload bytes; null when it cannot be.
    uint8_t* _Begin(uint8_t kind, uint64_t length);
    void _WriteQuote(const osn_media_quote& quote, const osn_content& content);
    void _WriteCountdown(int countdown, const osn_content& content);
};
} // namespace osn
