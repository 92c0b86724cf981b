/*
 * Gives C callers the feed store and the discovery app of the running node. Each entry point
 * passes NodeCall an empty answer and a lambda; when the node can serve the call, the lambda picks
 * its module through Feed or Discovery and passes the arguments on, otherwise the empty answer
 * goes back. Feed results other than the link leave here as the store made them, while the
 * discovery calls turn a std::string into a C text through ReturnString. No state is kept between
 * calls.
 */
#include "qmx_vyra/src/nodes/lib_api_feeds.h"

#include "qmx_vyra/src/nodes/lib_api_node_calls.h"

#include <string>

using namespace osn;

namespace
{
FeedAppStore& Feed(QuorvelFullNode& node) { return node.GetUserModules().GetChatModules().feed; }
DiscoveryApp& Discovery(QuorvelFullNode& node) { return node.GetUserModules().GetChatModules().discovery; }

// The view covers a string that is often a temporary of the calling expression, so ReturnText has
// to make the caller's copy before this returns. Passing the size keeps the text whole even with a
// zero byte inside.
osn_cstr ReturnString(const std::string& text)
{
    return ReturnText(rt::String_Ref(text.data(), text.size()));
}
} // namespace

extern "C"
{
    // The same text record goes to `out` and to the caller, so both name one block and it must be
    // released once. `out` is written without a check, also with the empty answer, and must not be
    // null.
    osn_cstr osn_feed_get_link(osn_cstr* out, osn_contact feed)
    {
        *out = NodeCall(osn_cstr{0, nullptr},
                        [&](QuorvelFullNode& node)
                        {
                            rt::String link;
                            // The store's success decides, not the text: a failed load answers the
                            // empty record whatever `link` holds.
                            return Feed(node).LoadLink(feed, link) ? ReturnText(link) : osn_cstr{0, nullptr};
                        });
        return *out;
    }

    osn_messages* osn_feed_get_history(osn_contact feed, int64_t from, int64_t to, int32_t count,
                                       const osn_media_quote* quote)
    {
        // The quote goes through unchecked because null has a meaning of its own here, unlike in
        // the search by quote below.
        return NodeCall<osn_messages*>(nullptr, [&](QuorvelFullNode& node)
                                       { return Feed(node).SearchMessage(feed, from, to, count, quote); });
    }

    osn_message* osn_feed_search_history_by_quote(osn_contact feed, const osn_media_quote* quote)
    {
        // The null test has to come before `*quote`, since the store takes a reference here. The
        // delete and like calls below guard the same way with &&, which stops before the store is
        // asked.
        return NodeCall<osn_message*>(
            nullptr, [&](QuorvelFullNode& node)
            { return quote ? Feed(node).SearchQuotedMessage(feed, *quote) : nullptr; });
    }

    osn_message* osn_feed_search_history(osn_contact feed, int64_t timestamp, uint32_t checksum,
                                         const osn_media_quote* quote)
    {
        // This overload finds one message by its time and checksum; the five-argument one above
        // answers a list for a time range.
        return NodeCall<osn_message*>(nullptr, [&](QuorvelFullNode& node)
                                      { return Feed(node).SearchMessage(feed, timestamp, checksum, quote); });
    }

    bool osn_feed_nuke_history(osn_contact feed)
    {
        return NodeCall(false, [&](QuorvelFullNode& node) { return Feed(node).NukeHistory(feed); });
    }

    bool osn_feed_delete_history_by_quote(osn_contact feed, const osn_media_quote* quote)
    {
        return NodeCall(false, [&](QuorvelFullNode& node)
                        { return quote && Feed(node).DeleteHistory(feed, *quote, 0); });
    }

    bool osn_feed_set_like(osn_contact feed, const osn_media_quote* quote, bool like)
    {
        return NodeCall(false, [&](QuorvelFullNode& node)
                        { return quote && Feed(node).SetLike(feed, *quote, like); });
    }

    const uint8_t* osn_feed_get_like_status(osn_contact feed, const osn_media_quote* quote)
    {
        return NodeCall<const uint8_t*>(nullptr, [&](QuorvelFullNode& node)
                                        { return Feed(node).GetlikeStatus(feed, quote); });
    }

    osn_feed_notifications osn_feed_list_notification(int64_t from, int64_t to, int32_t count)
    {
        return NodeCall(osn_feed_notifications{0, nullptr}, [&](QuorvelFullNode& node)
                        { return Feed(node).SearchNotifications(from, to, count); });
    }

    osn_feed_notification* osn_feed_get_notification(osn_contact feed, int64_t timestamp, uint32_t checksum,
                                                     const osn_media_quote* quote)
    {
        return NodeCall<osn_feed_notification*>(
            nullptr, [&](QuorvelFullNode& node)
            { return Feed(node).SearchNotification(feed, timestamp, checksum, quote); });
    }

    bool osn_feed_delete_notification(osn_contact feed, int64_t timestamp, uint32_t checksum,
                                      const osn_media_quote* quote)
    {
        return NodeCall(false, [&](QuorvelFullNode& node)
                        { return Feed(node).DeleteNotification(feed, timestamp, checksum, quote); });
    }

    bool osn_feed_clean_notification()
    {
        return NodeCall(false, [&](QuorvelFullNode& node) { return Feed(node).CleanNotification(); });
    }

    // `recommend` wins over the other two flags: when it is true, `skip_feeds` and
    // `include_unsafe` are not looked at.
    osn_cstr osn_community_discovery(bool recommend, bool skip_feeds, bool include_unsafe)
    {
        return NodeCall(osn_cstr{0, nullptr},
                        [&](QuorvelFullNode& node)
                        {
                            DiscoveryApp& discovery = Discovery(node);
                            return ReturnString(recommend ? discovery.Recommend()
                                                          : discovery.Populate(skip_feeds, include_unsafe));
                        });
    }

    osn_cstr osn_webrtc_list_server()
    {
        return NodeCall(osn_cstr{0, nullptr}, [&](QuorvelFullNode& node)
                        { return ReturnString(Discovery(node).ListWebrtcServer()); });
    }

    osn_cstr osn_order_list_platform_param(const osn_cstr* name, const osn_cstr* value)
    {
        return NodeCall(osn_cstr{0, nullptr},
                        [&](QuorvelFullNode& node)
                        {
                            // A given value short-circuits the query, so `name` is not read: a
                            // 3-byte value comes back as a 3-byte text of the caller's own. A null
                            // record and one of length 0 both count as no value and lead to the
                            // lookup. Even a given value is answered only when NodeCall runs the
                            // lambda.
                            if(value && value->length)
                                return ReturnText(ArgumentText(value));
                            return ReturnString(Discovery(node).PlatformParam(ArgumentText(name)));
                        });
    }
}
