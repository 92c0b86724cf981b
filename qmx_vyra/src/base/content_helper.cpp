/*
 * Finds whom a content mentions by locating its readable text and scanning it once, in the
 * constructor. The text is a view into the content's own bytes, with each stored length checked
 * against the enclosing record first. Decoded addresses are copied out, so the content need not
 * outlive the helper. An address named twice is kept twice.
 */
#include "qmx_vyra/src/base/content_helper.h"

#include "Nubo/core/os/codec/base32.h"
#include "qmx_vyra/src/base/compound_helper.h"

#include <algorithm>
#include <cstring>

namespace osn
{
namespace
{
constexpr size_t ADDRESS_TEXT = 52;
constexpr size_t AFTER_MENTION = 3; // characters a counted mention is followed by
constexpr size_t RECORD_HEADER = sizeof(osn_content);
constexpr size_t FILE_NAME_LENGTH_AT = 10;
constexpr size_t FILE_NAME_AT = 14;
constexpr std::string_view EVERYONE = "@\xE2\x80\x82"; // "@" and U+2002 in UTF-8

std::string_view TextOf(const osn_content& record)
{
    return std::string_view(reinterpret_cast<const char*>(record.Payload()), record.length);
}

// The text a content's body carries, empty for none.
std::string_view BodyText(const osn_content& content)
{
    compound_helper::message_info info;
    if(!compound_helper::detect_content_info(content, info) || !info.body)
        return {};
    const osn_content& body = *info.body;
    switch(body.kind)
    {
    case osne_mime_text_utf8: return TextOf(body);
    case osne_mime_file:
    {
        if(body.length < FILE_NAME_AT)
            return {};
        uint32_t length;
        std::memcpy(&length, body.Payload() + FILE_NAME_LENGTH_AT, sizeof(length));
        // Cannot wrap, since the length is at least 14 here: a body of 20 bytes admits a name of
        // up to 6.
        if(length > body.length - FILE_NAME_AT)
            return {};
        return std::string_view(reinterpret_cast<const char*>(body.Payload()) + FILE_NAME_AT, length);
    }
    case osne_mime_complex:
    {
        if(body.length < RECORD_HEADER)
            return {};
        const auto* first = reinterpret_cast<const osn_content*>(body.Payload());
        // The first part's header is readable only after the check above; its text must then fit
        // in what follows that header.
        if(first->kind != osne_mime_text_utf8 || first->length > body.length - RECORD_HEADER)
            return {};
        return TextOf(*first);
    }
    default: return {};
    }
}
} // namespace

ContentHelper::ContentHelper(const osn_content& content) { _Read(BodyText(content)); }

ContentHelper::ContentHelper(const osn_content* content)
{
    if(content)
        _Read(BodyText(*content));
}

// One pass over the "@"s: each is either the mark for everybody or may start an address.
void ContentHelper::_Read(std::string_view text)
{
    const char* const end = text.data() + text.size();
    for(const char* at = text.data(); at < end; at++)
    {
        at = static_cast<const char*>(std::memchr(at, '@', size_t(end - at)));
        if(!at)
            break;
        const size_t after = size_t(end - at) - 1;
        if(after >= EVERYONE.size() - 1 && std::memcmp(at + 1, EVERYONE.data() + 1, EVERYONE.size() - 1) == 0)
        {
            _everyone = true;
            continue;
        }
        // The address needs 55 bytes after the "@"; with 54 it is skipped undecoded. A failed
        // decode leaves the count alone, so the next attempt reuses the same slot.
        if(after >= ADDRESS_TEXT + AFTER_MENTION && os::Base32CrockfordDecode32(_Next().Bytes, at + 1))
            _Keep();
    }
}

ContactAddress& ContentHelper::_Next()
{
    if(_more.empty() && _count < FEW)
        return _few[_count];
    // At a count of 4 the kept addresses move first, because GetMentioned reads only the vector
    // once it is non-empty.
    if(_more.empty())
        _more.assign(_few, _few + FEW);
    // After a failed decode the vector already has a spare slot, so it does not grow.
    if(_more.size() == _count)
        _more.emplace_back();
    return _more[_count];
}

bool ContentHelper::ContainReminder(const ContactAddress& address) const
{
    const std::span<const ContactAddress> mentioned = GetMentioned();
    return std::find(mentioned.begin(), mentioned.end(), address) != mentioned.end();
}
} // namespace osn
