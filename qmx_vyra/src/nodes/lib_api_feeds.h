#pragma once
// The C calls over the signed-in user's community feeds and the discovery app: thin shells on the
// feed store, the node's re-posting and the discovery app, with the conventions of
// lib_api_wrapper.h (counted, their empty answer while the node is not started, a sign-out holds
// the fence or no user is signed in). Messages, lists, texts and notification records handed out
// are osn_alloc blocks released with osn_free; the like status is the feed store's own per-thread
// record, valid until the same thread asks again.
//
// Threads: any; the modules lock for themselves.
// On failure: the empty answer; a null quote where one is required answers it too.
#include "qmx_vyra/src/apps/chats/feed_app_store.h"
#include "qmx_vyra/src/apps/chats/message_list.h"
#include "qmx_vyra/src/nodes/lib_api.h"

#include <cstdint>

extern "C"
{
    // The feed's stored link into out and as the answer; empty when none is stored.
    osn_cstr osn_feed_get_link(osn_cstr* out, osn_contact feed);
    // Posts (quote null) or the quoted message's answers with to < time <= from, newest first.
    osn_messages* osn_feed_get_history(osn_contact feed, int64_t from, int64_t to, int32_t count,
                                       const osn_media_quote* quote);
    osn_message* osn_feed_search_history_by_quote(osn_contact feed, const osn_media_quote* quote);
    osn_message* osn_feed_search_history(osn_contact feed, int64_t timestamp, uint32_t checksum,
                                         const osn_media_quote* quote);
    bool osn_feed_nuke_history(osn_contact feed);
    // The quoted message with every answer to it and their likes blanked.
    bool osn_feed_delete_history_by_quote(osn_contact feed, const osn_media_quote* quote);
    // Sends the like (or unlike) of the quoted post; false, sending nothing, for a null quote.
    bool osn_feed_set_like(osn_contact feed, const osn_media_quote* quote, bool like);
    // The 5-byte like summary (own like byte, then the count of likes) of the quoted post, or null.
    const uint8_t* osn_feed_get_like_status(osn_contact feed, const osn_media_quote* quote);
    osn_feed_notifications osn_feed_list_notification(int64_t from, int64_t to, int32_t count);
    osn_feed_notification* osn_feed_get_notification(osn_contact feed, int64_t timestamp, uint32_t checksum,
                                                     const osn_media_quote* quote);
    bool osn_feed_delete_notification(osn_contact feed, int64_t timestamp, uint32_t checksum,
                                      const osn_media_quote* quote);
    bool osn_feed_clean_notification();

    // Discovery: the recommended communities, or a weighted choice of the discovered ones (without
    // feeds when `skip_feeds`, with those not safe for work when `include_unsafe`), as JSON.
    osn_cstr osn_community_discovery(bool recommend, bool skip_feeds, bool include_unsafe);
    // The call servers of the remote settings, as JSON.
    osn_cstr osn_webrtc_list_server();
    // A non-empty `value` is answered as it is; otherwise the named platform parameter's JSON.
    osn_cstr osn_order_list_platform_param(const osn_cstr* name, const osn_cstr* value);
}
