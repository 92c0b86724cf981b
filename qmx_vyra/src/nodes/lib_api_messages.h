#pragma once
// The C calls over received messages, the chats, the relay's stored media, the feed's follow
// state, the stickers and the partner chat, and the two forwards: thin shells on the chats app,
// the relay, the book, the preferences and the node's forwards, with the conventions of
// lib_api_wrapper.h. Sending is lib_api_message.h's.
//
// Threads: any; the modules lock for themselves.
// On failure: as each call's not-started answer, unless its comment says otherwise.
#include "qmx_vyra/src/apps/chats/chat_info.h"
#include "qmx_vyra/src/apps/chats/message_list.h"
#include "qmx_vyra/src/base/message_records.h"
#include "qmx_vyra/src/nodes/lib_api.h"

#include <cstdint>
#include <vector>

namespace jxq
{
struct MrcMessage;
}

struct osn_async_data_fetch;

#pragma pack(push, 1)
// What the receive road tells of a message handed in by the push service; zeroed first.
struct osn_push_result
{
    osn_contact chat;
    osn_contact sender;
    int64_t time;        // 0: the road took nothing
    uint8_t reserved[8]; // the message's 16-bit application and action, then 4 zero bytes
};
// What the media reader tells of a medium: its information JSON and its cover picture, each an
// osn_alloc block or empty; the record is one too.
struct osn_media_info
{
    osn_cstr info;
    osn_cdata cover;
};
#pragma pack(pop)
static_assert(sizeof(osn_push_result) == 24);
static_assert(sizeof(osn_media_info) == 24);

namespace osn
{
// The receive context's source of a message the push service handed in.
inline constexpr uint32_t SOURCE_PUSH = 4;
// Offload indices from 128 name the second list.
inline constexpr uint8_t SECOND_OFFLOAD_LIST = 128;

// The relay message of a push text: its Base64 decoded into the block; null when the text is no
// Base64, or the bytes are no whole message or lack its proof of work.
const jxq::MrcMessage* ReadPushMessage(const rt::String_Ref& text, std::vector<uint64_t>& block);
} // namespace osn

extern "C"
{
    // A relay message in Base64 from the push service: false for text that is no Base64, a message
    // of the wrong size or work; else it goes through the receive road and into the relay, and the
    // answer is whether the road filled in the record's time.
    bool osn_message_recv_pushdata(osn_push_result* out, const osn_cstr* text);
    // The node's MessageForward and FeedForward: 1 when the forward went out, 0 when nothing was
    // sent (also with no recipient).
    int32_t osn_message_forward(osn_contact chat, int64_t timestamp, uint32_t checksum,
                                const osn_contact_list* recipients, int32_t countdown);
    int32_t osn_feed_forward(osn_contact feed, int64_t timestamp, uint32_t checksum, osn_contact target,
                             const osn_cstr* comment);
    // Free calls: the index-th body of the offload list (null for no message, no list, or out of
    // range) and a copy of a message in one osn_alloc block.
    const osn_hash* osn_message_offload_hash(const osn_message* message, uint8_t index);
    osn_message* osn_clone_message(const osn_message* message);
    void osn_chat_insert_text(osn_contact chat, osn_contact sender, osn_scenario app, uint16_t action,
                              const osn_cstr* text, int64_t time);

    // Chats. Lists and records are osn_alloc blocks.
    osn_chats* osn_chat_populate(uint8_t type);
    osn_chatinfo* osn_chat_get_info(osn_contact chat);
    osn_messages* osn_chat_get_history(osn_contact chat, int64_t from, int64_t to, int32_t count,
                                       bool media_only);
    osn_messages* osn_chat_get_greeting_history(const osn_cdata* greeting);
    bool osn_chat_nuke_greeting_history(const osn_cdata* greeting);
    uint32_t osn_chat_get_unread_count(osn_contact chat);
    bool osn_chat_set_last_read_time(osn_contact chat, int64_t time);
    bool osn_chat_nuke_history(osn_contact chat);
    bool osn_chat_archive_history(osn_contact chat);
    bool osn_chat_active(osn_contact chat);
    bool osn_chat_clear_history(osn_contact chat, int64_t from, int64_t to);
    // In a community chat the sender is ignored (any); false or null for a chat not in the book.
    bool osn_chat_remove_history(osn_contact chat, int64_t time, osn_contact sender, uint32_t crc);
    osn_message* osn_chat_search_history(osn_contact chat, int64_t time, osn_contact sender, uint32_t crc);
    // The sender by address: any in a community chat, else the address must be a contact's.
    osn_message* osn_chat_search_history_by_address(osn_contact chat, int64_t time, const osn_hash* sender,
                                                    uint32_t crc);

    // The relay's stored media ("started" calls: no user needed).
    osn_cdata osn_media_offloaded_load(osn_cdata* out, const osn_hash* hash,
                                       const osn_async_data_fetch* fetch, int32_t priority);
    // The body's availability; -1 (not available) asks the relay to retrieve it when `retrieve`.
    int32_t osn_media_offloaded_status(const osn_hash* hash, bool retrieve);
    // Writes the body to the path; the path written goes to out (osn_free) when given.
    bool osn_media_offloaded_export(const osn_hash* hash, const osn_cstr* path, osn_cstr* out);

    // Free calls: the media reader over a file or bytes; null when memory is short, both parts
    // empty for a medium it cannot read. The offloaded form loads the relay's stored body first
    // (null when nothing is loaded).
    osn_media_info* osn_media_parse_file(const osn_cstr* path);
    osn_media_info* osn_media_parse_blob(const osn_cdata* bytes);
    osn_media_info* osn_media_parse_offloaded(const osn_hash* hash);

    // The feed's follow state: bit 1 of a community's flags.
    bool osn_feed_get_follow_state(osn_contact feed);
    bool osn_feed_set_follow(osn_contact feed, bool on);

    // Stickers; texts are osn_alloc blocks. The image of a sticker id is looked up by plain name only.
    osn_cstr osn_sticker_image_convert(const osn_cstr* request);
    osn_cstr osn_sticker_metadata_update(const osn_cstr* request);
    osn_cstr osn_sticker_metadata_query(const osn_cstr* request);
    osn_cstr osn_sticker_image_load(const osn_cstr* id);

    // The partner chat: a bridge message stored, and the bridge's content built from the bytes and
    // the signed-in user's greeting block (into out, an osn_alloc block; empty on failure).
    bool osn_pelmixo_on_message(const char* bytes, uint32_t length);
    osn_cdata osn_pelmixo_rebuild_content(osn_cdata* out, const char* bytes, uint32_t length);

    // The port of the video streaming server's HTTP server; 0 without one.
    uint16_t osn_evss_get_port();
}
