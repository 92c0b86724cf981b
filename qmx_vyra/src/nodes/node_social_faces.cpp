/*
 * Gives the message road a feed post as one self-contained block of bytes, and a community's entry
 * link as a standard string, empty when the book makes none.
 */
#include "qmx_vyra/src/nodes/node_social_faces.h"

#include "qmx_vyra/src/apps/chats/greeting_size.h"
#include "qmx_vyra/src/nodes/lib_api.h"

#include <cstring>

namespace osn
{
bool NodeFeedsFace::SearchMessage(osn_contact feed, int64_t timestamp, uint32_t checksum, std::string& out)
{
    osn_message* found = _feed.SearchMessage(feed, timestamp, checksum, nullptr);
    if(!found)
        return false;
    // The block is the message with its content, then the greeting, then the offloads: with sizes
    // 200, 16 and 40, the offloads start at 216 of 256 bytes.
    const size_t core = sizeof(osn_message) + size_t(found->content.length);
    const uint32_t greeting = GreetingSize(found->greeting);
    const uint32_t hashes = OffloadsSize(found->offloads);
    out.assign(core + greeting + hashes, '\0');
    std::memcpy(out.data(), found, core);
    if(greeting)
        std::memcpy(out.data() + core, found->greeting, greeting);
    if(hashes)
        std::memcpy(out.data() + core + greeting, found->offloads, hashes);
    // Freed only now, since the greeting and offloads were read through it.
    osn_free(found);
    // The copy's pointers point into the copy.
    auto* copy = reinterpret_cast<osn_message*>(out.data());
    // These addresses hold only while the string keeps this buffer; a copied string would still
    // point into the first one.
    copy->greeting = greeting ? reinterpret_cast<const uint8_t*>(out.data() + core) : nullptr;
    copy->offloads =
        hashes ? reinterpret_cast<const osn_message_offloads*>(out.data() + core + greeting) : nullptr;
    return true;
}

std::string NodeFeedsFace::CreateCommunityEntryLink(osn_contact feed)
{
    rt::String link;
    if(!_book.CreateCommunityEntryLink(feed, link))
        return std::string();
    return std::string(link.Begin(), link.GetLength());
}
} // namespace osn
