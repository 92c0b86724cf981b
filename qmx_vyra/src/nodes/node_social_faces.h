#pragma once
// The signed-in user's communities, feed store and discovery app as the node's seams reach them:
// NodeCommunitiesFace for the contact operations and the community and feed C calls (the contact
// book's communities, the feed store's history), NodeFeedsFace and NodeDiscoveryFace for the
// message road's re-posting and announcing. The node's user modules set them once the feed store
// has opened and take them away before it closes.
//
// Threads: any; the book, the feed store and the discovery app lock for themselves.
// On failure: the modules' own answers; NodeFeedsFace::SearchMessage false for a post the store
// does not hold.
#include "qmx_vyra/src/apps/chats/feed_app_store.h"
#include "qmx_vyra/src/apps/discovery/discovery_app.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/nodes/contact_seams.h"
#include "qmx_vyra/src/nodes/node_discovery.h"
#include "qmx_vyra/src/nodes/node_feeds.h"

#include <string>

namespace osn
{
class NodeCommunitiesFace final : public NodeCommunities
{
public:
    NodeCommunitiesFace(Contacts& book, FeedAppStore& feed) : _book(book), _feed(feed) {}

    osn_contact AddCommunityByLink(const rt::String_Ref& link) override
    {
        return _book.AddCommunityByLink(link);
    }
    osn_contact CreateCommunity(const rt::String_Ref& name, uint16_t flags) override
    {
        return _book.CreateCommunity(name, flags);
    }
    bool CreateCommunityEntryLink(osn_contact community, rt::String& out) override
    {
        return _book.CreateCommunityEntryLink(community, out);
    }
    bool LeaveCommunity(osn_contact community, bool flag) override
    {
        return _book.LeaveCommunity(community, flag);
    }
    bool SetCommunityData(osn_contact community, uint16_t key, const void* data, uint32_t length) override
    {
        return _book.SetCommunityData(community, key, data, length);
    }
    bool GetCommunityData(osn_contact community, uint16_t key, std::string& out,
                          const osn_async_data_fetch* fetch) override
    {
        return _book.GetCommunityData(community, key, out, fetch);
    }
    uint16_t GetCommunityFlag(osn_contact community, uint16_t flag) override
    {
        return _book.GetCommunityFlag(community, flag);
    }
    uint16_t SetCommunityFlag(osn_contact community, uint16_t flag, bool on) override
    {
        return _book.SetCommunityFlag(community, flag, on ? 1 : 0);
    }
    bool FollowCommunity(osn_contact community, bool on) override
    {
        return _book.FollowCommunity(community, on);
    }
    bool NukeFeedHistory(osn_contact community) override { return _feed.NukeHistory(community); }

private:
    Contacts& _book;
    FeedAppStore& _feed;
};

class NodeFeedsFace final : public NodeFeeds
{
public:
    NodeFeedsFace(Contacts& book, FeedAppStore& feed) : _book(book), _feed(feed) {}

    // The post found anywhere in the feed by its time and CRC, copied with its greeting and hash
    // list after its content.
    bool SearchMessage(osn_contact feed, int64_t timestamp, uint32_t checksum, std::string& out) override;
    std::string CreateCommunityEntryLink(osn_contact feed) override;

private:
    Contacts& _book;
    FeedAppStore& _feed;
};

class NodeDiscoveryFace final : public NodeDiscovery
{
public:
    explicit NodeDiscoveryFace(DiscoveryApp& discovery) : _discovery(discovery) {}
    void AnnounceCommunity(osn_contact community) override { _discovery.AnnounceCommunity(community); }

private:
    DiscoveryApp& _discovery;
};
} // namespace osn
