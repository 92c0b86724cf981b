#pragma once
// osn::ContentHelper: whom a content's text mentions. Only a text content, a file content (its
// name) and a complex content whose first part is a text are read, after any countdown header and
// quote. "@" followed by U+2002 (EN SPACE) mentions everybody; "@" followed by the 52 Crockford
// Base32 characters of a 32-byte address, with at least three more characters after them,
// mentions that address (a mention that ends the text is not counted, as the pages always write
// a separator after one).
//
// Threads: a value.
// On failure: a content that cannot be read mentions nobody.
#include "qmx_vyra/src/base/contact_base.h"
#include "qmx_vyra/src/base/message_records.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace osn
{
class ContentHelper
{
public:
    explicit ContentHelper(const osn_content& content);
    explicit ContentHelper(const osn_content* content); // null mentions nobody

    bool ContainReminder(const ContactAddress& address) const;
    bool MentionsEveryone() const { return _everyone; }
    // In the order the text names them; valid while the reader lives.
    std::span<const ContactAddress> GetMentioned() const
    {
        return std::span<const ContactAddress>(_more.empty() ? _few : _more.data(), _count);
    }

private:
    // Most texts mention a few people: those are kept in place, a longer list moves to the heap.
    // Addresses are decoded where they stay, not copied there after.
    static constexpr uint32_t FEW = 4;

    bool _everyone = false;
    uint32_t _count = 0;
    ContactAddress _few[FEW];
    std::vector<ContactAddress> _more;

    void _Read(std::string_view text);
    // Where the next mention is decoded to; it counts once kept.
    ContactAddress& _Next();
    void _Keep() { _count++; }
};
} // namespace osn
