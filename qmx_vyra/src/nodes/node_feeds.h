#pragma once
// osn::NodeFeeds: what the node's re-posting asks of the feed application: a stored post found by
// its feed, time and checksum, and the entry link of a community feed. The node has none until the
// feed module joins it; without one nothing is re-posted.
//
// Threads: from any caller's thread.
// On failure: SearchMessage answers false for a post it does not hold; CreateCommunityEntryLink
// an empty text.
#include "qmx_vyra/src/nodes/lib_api_contact.h"

#include <cstdint>
#include <string>

namespace osn
{
class NodeFeeds
{
public:
    virtual ~NodeFeeds() = default;
    // The decoded message (an osn_message and what follows it) into out; its pointers point into
    // out.
    virtual bool SearchMessage(osn_contact feed, int64_t timestamp, uint32_t checksum, std::string& out) = 0;
    virtual std::string CreateCommunityEntryLink(osn_contact feed) = 0;
};
} // namespace osn
