// The message, chat, media, feed-follow, sticker and partner families of the C interface that do
// not send.
#include "qmx_vyra/src/nodes/lib_api_messages.h"

#include "Nubo/core/os/codec/encoding.h"
#include "Nubo/core/rt/mem_alloc.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/mrc/mrc_message.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "qmx_vyra/src/base/contact_community.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/pelmixo.h"
#include "qmx_vyra/src/base/preference_manager.h"
#include "qmx_vyra/src/base/sticker_service.h"
#include "qmx_vyra/src/nodes/lib_api_node_calls.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_waiting_loads.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace osn;

namespace
{
constexpr osn_social_flag FOLLOWING = 0x02;

ChatsApp& Chats(QuorvelFullNode& node) { return node.GetUserModules().GetChatModules().chats; }

// A handle without a record reads as CONTACT_DELETED, so callers can compare kinds without a null
// check. Where a missing record must end the call, they ask IsInBook first.
ContactType KindOf(QuorvelFullNode& node, osn_contact handle)
{
    const ContactBase* record = node.GetContacts().GetContact(handle);
    return record ? record->GetKind() : CONTACT_DELETED;
}
bool IsInBook(QuorvelFullNode& node, osn_contact handle) { return node.GetContacts().GetContact(handle); }

// A call on the relay of a started node, counted in no user.
template <typename Answer, typename Operation> Answer RelayCall(Answer not_started, Operation&& operation)
{
    // StartedNode asks only for a running node, so media calls work with nobody signed in. A
    // started node without a relay gets the same answer as no node at all.
    QuorvelFullNode* node = StartedNode();
    jxq::MessageRelayCore* relay = node ? node->QuorvelCore::GetNetworkCore().GetMessageRelay() : nullptr;
    return relay ? operation(*relay) : not_started;
}

jxq::HashValue HashOf(const osn_hash& hash)
{
    // Copies as many bytes as the relay's hash has, so the two types must agree in size; memcpy
    // asks nothing of the alignment of the caller's record.
    jxq::HashValue value;
    std::memcpy(&value, &hash, sizeof(value));
    return value;
}

// The caller's fetch record behind the relay's, which hands the bytes on as the caller's record and
// frees itself once called.
struct MediaFetch
{
    jxq::GdpAsyncDataFetch relay_side;
    // Held by value, because the caller's record may be gone by the time the bytes arrive. Only
    // the cookie pointer is copied, so what it points to must live until the callback.
    osn_async_data_fetch caller;

    static void Arrived(void* self, const jxq::GdpData* data)
    {
        // Taking ownership first means the record is released after the callback, whichever way
        // this function is left.
        std::unique_ptr<MediaFetch> fetch(static_cast<MediaFetch*>(self));
        // The record is a view of the relay's bytes on this stack frame, so the callback has to
        // copy what it wants to keep. Null data is passed on as a null record, which keeps it
        // apart from a body of length 0.
        osn_cdata bytes = {data ? data->Length : 0, data ? data->Data : nullptr};
        fetch->caller.callback(fetch->caller.cookie, data ? &bytes : nullptr);
    }
};

// The signed-in user's greeting block, laid out as a message's sender data: the address, the
// block's length, the data key, 4 zero bytes and the name cut to 64 bytes; empty with nobody.
std::vector<uint8_t> UserGreeting(QuorvelFullNode& node)
{
    const ContactBase* record = node.GetContacts().GetContact(CONTACT_MYSELF);
    // The kind is tested before the cast below, which checks nothing itself.
    if(!node.IsUserSignedIn() || !record || !record->IsContact())
        return {};
    const auto& myself = *static_cast<const Contact*>(record);
    const rt::String_Ref name = node.GetUserName();
    const size_t name_length = std::min<size_t>(name.GetLength(), CONTACT_NAME_MAX);
    // The fixed fields take 32 + 1 + 32 + 4 = 69 bytes, so a 5-byte name makes a block of 74. The
    // cut at 64 bytes keeps the largest block at 133, which still fits the single length byte at
    // offset 32. The zero fill supplies the 4 bytes that no copy writes.
    std::vector<uint8_t> block(jxq::MrcAttachmentGreeting::NAMED_SIZE + name_length, 0);
    std::memcpy(block.data(), myself.Address, 32);
    block[32] = uint8_t(block.size());
    std::memcpy(block.data() + 33, myself.DataKey, 32);
    std::memcpy(block.data() + jxq::MrcAttachmentGreeting::NAMED_SIZE, name.Begin(), name_length);
    return block;
}

// Runs one text-in, text-out method of the preference manager, given as a member pointer, so the
// sticker update and query differ only in the method they name.
osn_cstr Preference(const osn_cstr* request, rt::String (PreferenceManager::*call)(const rt::String_Ref&))
{
    return NodeCall(
        osn_cstr{0, nullptr}, [&](QuorvelFullNode& node)
        { return ReturnText((node.GetUserModules().GetPreferences().*call)(ArgumentText(request))); });
}
} // namespace

namespace osn
{
// Decodes a pushed text into a relay message and answers it only when its size and proof of work
// hold. The pointer leads into `block`, so the caller must keep that vector alive and unchanged
// while the message is in use.
const jxq::MrcMessage* ReadPushMessage(const rt::String_Ref& text, std::vector<uint64_t>& block)
{
    rt::String bytes;
    // The upper bound is there because the size check below takes an int; a larger length would
    // not survive the cast.
    if(!os::Base64Decode(text, bytes) || bytes.IsEmpty() || bytes.GetLength() > INT32_MAX)
        return nullptr;
    // The decoded bytes in a block of their own, aligned as the relay reads a message.
    block.assign((bytes.GetLength() + 7) / 8, 0);
    // The block is rounded up to whole 8-byte words: 13 decoded bytes take (13 + 7) / 8 = 2 words,
    // and the last 3 bytes stay zero.
    std::memcpy(block.data(), bytes.Begin(), bytes.GetLength());
    const auto* message = reinterpret_cast<const jxq::MrcMessage*>(block.data());
    // The size is checked first and against the decoded length, not the rounded block, so the
    // proof of work is computed only on a message that fits its bytes.
    return message->IsValidSize(int(bytes.GetLength())) && message->IsValidPow() ? message : nullptr;
}
} // namespace osn

extern "C"
{
    bool osn_message_recv_pushdata(osn_push_result* out, const osn_cstr* text)
    {
        return NodeCall(
            false,
            [&](QuorvelFullNode& node)
            {
                // Cleared first because the answer is read from `out->time` at the end. When the
                // node cannot serve the call, this line is not reached and `out` keeps its old
                // contents.
                std::memset(out, 0, sizeof(*out));
                std::vector<uint64_t> block;
                const jxq::MrcMessage* message = ReadPushMessage(ArgumentText(text), block);
                if(!message)
                    return false;
                // The context carries `out` into the node's receive path, which is how the result
                // gets filled in; the return value of _OnEnvelopeRecv is ignored.
                jxq::MrcRecvContext context(message->GetHashValue(),
                                            jxq::MrcRecvContext::SourceType(SOURCE_PUSH), nullptr, 0, out);
                (void)node._OnEnvelopeRecv(*message->GetEnvelope(), context);
                // The message is passed on to the relay whether or not it gave a result here, so a
                // false answer does not mean it was dropped.
                if(jxq::MessageRelayCore* relay = node.QuorvelCore::GetNetworkCore().GetMessageRelay())
                    (void)relay->Broadcast(message, nullptr, nullptr);
                return out->time != 0;
            });
    }

    int32_t osn_message_forward(osn_contact chat, int64_t timestamp, uint32_t checksum,
                                const osn_contact_list* recipients, int32_t countdown)
    {
        return NodeCall(int32_t(0),
                        [&](QuorvelFullNode& node)
                        {
                            const uint32_t count = recipients && recipients->items ? recipients->count : 0;
                            return node.MessageForward(chat, timestamp, checksum,
                                                       recipients ? recipients->items : nullptr, count,
                                                       countdown);
                        });
    }

    int32_t osn_feed_forward(osn_contact feed, int64_t timestamp, uint32_t checksum, osn_contact target,
                             const osn_cstr* comment)
    {
        return NodeCall(int32_t(0), [&](QuorvelFullNode& node)
                        { return node.FeedForward(feed, timestamp, checksum, target, comment); });
    }

    const osn_hash* osn_message_offload_hash(const osn_message* message, uint8_t index)
    {
        const osn_message_offloads* list = message ? message->offloads : nullptr;
        if(!list)
            return nullptr;
        // One array holds two lists: the first has `first` hashes and the second runs from there
        // to `total`. With first 2 and total 5, index 1 is body 1, SECOND_OFFLOAD_LIST + 1 is body
        // 3, and SECOND_OFFLOAD_LIST + 3 is body 5, past the end and answered with null.
        const uint32_t body =
            index < SECOND_OFFLOAD_LIST ? index : uint32_t(list->first) + index - SECOND_OFFLOAD_LIST;
        const uint32_t end = index < SECOND_OFFLOAD_LIST ? list->first : list->total;
        // The test against `total` also covers a record whose `first` is larger than its total.
        // The answer points into the message and is valid only as long as the message is.
        return body < end && body < list->total ? list->Hashes() + body : nullptr;
    }

    osn_message* osn_clone_message(const osn_message* message)
    {
        return message ? CopyMessageBlock(*message) : nullptr;
    }

    void osn_chat_insert_text(osn_contact chat, osn_contact sender, osn_scenario app, uint16_t action,
                              const osn_cstr* text, int64_t time)
    {
        NodeCall(0,
                 [&](QuorvelFullNode& node)
                 {
                     return Chats(node).InsertTextMessage(chat, sender, app, action, ArgumentText(text),
                                                          uint64_t(time), nullptr, false, 0);
                 });
    }

    osn_chats* osn_chat_populate(uint8_t type)
    {
        return NodeCall<osn_chats*>(nullptr,
                                    [&](QuorvelFullNode& node) -> osn_chats*
                                    {
                                        // The listed handles come in a block this call has to
                                        // free, which it does after the rows are built.
                                        osn_contact_list listed = Operations(node).Populate(type);
                                        if(!listed.count)
                                            return nullptr;
                                        // Room is made for each listed handle, though the filter
                                        // below may keep fewer: with 10 listed and 3 archived, the
                                        // block has 10 rows and a count of 7.
                                        auto* chats = static_cast<osn_chats*>(osn_alloc(uint32_t(
                                            sizeof(osn_chats) + sizeof(osn_chatinfo) * listed.count)));
                                        if(chats)
                                        {
                                            // The count doubles as the next free row, so it must
                                            // start at 0 in the fresh block. When the filter keeps
                                            // nothing, the caller gets a record with count 0 and
                                            // not null.
                                            chats->count = 0;
                                            for(uint32_t i = 0; i < listed.count; i++)
                                            {
                                                const osn_contact handle = listed.items[i];
                                                const ContactType kind = KindOf(node, handle);
                                                // The range test relies on the order of the
                                                // ContactType values, so a kind added between these
                                                // two would be listed as well. An archive time above
                                                // 0 leaves a chat out. Only the handle is set here;
                                                // the chat application's Populate then works on the
                                                // rows.
                                                if(kind >= CONTACT_USER && kind <= CONTACT_COMMUNITY &&
                                                   Chats(node).GetChatArchiveTime(handle) <= 0)
                                                    chats->chats[chats->count++].chat = handle;
                                            }
                                            (void)Chats(node).Populate(chats);
                                        }
                                        osn_free(listed.items);
                                        return chats;
                                    });
    }

    osn_chatinfo* osn_chat_get_info(osn_contact chat)
    {
        return NodeCall<osn_chatinfo*>(nullptr,
                                       [&](QuorvelFullNode& node) { return Chats(node).GetChatInfo(chat); });
    }

    osn_messages* osn_chat_get_history(osn_contact chat, int64_t from, int64_t to, int32_t count,
                                       bool media_only)
    {
        return NodeCall<osn_messages*>(nullptr, [&](QuorvelFullNode& node)
                                       { return Chats(node).GetHistory(chat, from, to, count, media_only); });
    }

    osn_messages* osn_chat_get_greeting_history(const osn_cdata* greeting)
    {
        return NodeCall<osn_messages*>(nullptr, [&](QuorvelFullNode& node)
                                       { return Chats(node).GetGreetingHistory(greeting); });
    }

    bool osn_chat_nuke_greeting_history(const osn_cdata* greeting)
    {
        return NodeCall(false,
                        [&](QuorvelFullNode& node) { return Chats(node).NukeGreetingHistory(greeting); });
    }

    uint32_t osn_chat_get_unread_count(osn_contact chat)
    {
        return NodeCall(0u,
                        [&](QuorvelFullNode& node) { return uint32_t(Chats(node).GetUnreadCount(chat)); });
    }

    bool osn_chat_set_last_read_time(osn_contact chat, int64_t time)
    {
        return NodeCall(false,
                        [&](QuorvelFullNode& node) { return Chats(node).SetLastReadTime(chat, time); });
    }

    bool osn_chat_nuke_history(osn_contact chat)
    {
        return NodeCall(false, [&](QuorvelFullNode& node) { return Chats(node).NukeHistory(chat); });
    }

    bool osn_chat_archive_history(osn_contact chat)
    {
        return NodeCall(false, [&](QuorvelFullNode& node) { return Chats(node).ArchiveHistory(chat); });
    }

    bool osn_chat_active(osn_contact chat)
    {
        return NodeCall(
            false,
            [&](QuorvelFullNode& node)
            {
                const ContactBase* record = node.GetContacts().GetContact(chat);
                jxq::MessageRelayCore* relay = node.QuorvelCore::GetNetworkCore().GetMessageRelay();
                // A community's swarm is reported active to the relay before the chat is. The kind
                // test guards the unchecked cast, and without a relay the step is skipped; the
                // answer comes from ActiveChat alone.
                if(record && record->GetKind() == CONTACT_COMMUNITY && relay)
                    (void)relay->Active(static_cast<const ContactCommunity*>(record)->GetSwarmAddress());
                return Chats(node).ActiveChat(chat);
            });
    }

    bool osn_chat_clear_history(osn_contact chat, int64_t from, int64_t to)
    {
        return NodeCall(false,
                        [&](QuorvelFullNode& node) { return Chats(node).DeleteHistory(chat, from, to, -1); });
    }

    bool osn_chat_remove_history(osn_contact chat, int64_t time, osn_contact sender, uint32_t crc)
    {
        return NodeCall(false,
                        [&](QuorvelFullNode& node)
                        {
                            if(!IsInBook(node, chat))
                                return false;
                            // In a community the caller's sender is replaced by -1, so the message
                            // is identified by time and checksum only. The two searches below
                            // follow the same rule, so what they find can be removed with the same
                            // values.
                            const osn_contact who = KindOf(node, chat) == CONTACT_COMMUNITY ? -1 : sender;
                            return Chats(node).DeleteHistoryCRC(chat, time, who, int(crc));
                        });
    }

    osn_message* osn_chat_search_history(osn_contact chat, int64_t time, osn_contact sender, uint32_t crc)
    {
        return NodeCall<osn_message*>(nullptr,
                                      [&](QuorvelFullNode& node) -> osn_message*
                                      {
                                          if(!IsInBook(node, chat))
                                              return nullptr;
                                          const osn_contact who =
                                              KindOf(node, chat) == CONTACT_COMMUNITY ? -1 : sender;
                                          return Chats(node).FindMessage(chat, time, who, crc);
                                      });
    }

    osn_message* osn_chat_search_history_by_address(osn_contact chat, int64_t time, const osn_hash* sender,
                                                    uint32_t crc)
    {
        return NodeCall<osn_message*>(nullptr,
                                      [&](QuorvelFullNode& node) -> osn_message*
                                      {
                                          if(!IsInBook(node, chat))
                                              return nullptr;
                                          // A community does not need the sender, so the address
                                          // is read only after this branch; for other chats
                                          // `sender` must not be null.
                                          if(KindOf(node, chat) == CONTACT_COMMUNITY)
                                              return Chats(node).FindMessage(chat, time, -1, crc);
                                          ContactAddress address;
                                          std::memcpy(address.Bytes, sender, sizeof(address.Bytes));
                                          // The history is searched by handle, so the address is
                                          // first turned into one through the book. A sender who
                                          // is not a contact there gives null, even if the chat
                                          // holds a message from that address.
                                          const Contact* who = node.GetContacts().GetContact(address);
                                          if(!who || !who->IsContact())
                                              return nullptr;
                                          return Chats(node).FindMessage(chat, time, who->Handle, crc);
                                      });
    }

    osn_cdata osn_media_offloaded_load(osn_cdata* out, const osn_hash* hash,
                                       const osn_async_data_fetch* fetch, int32_t priority)
    {
        const osn_cdata none = {0, nullptr};
        *out =
            RelayCall(none,
                      [&](jxq::MessageRelayCore& relay)
                      {
                          // The relay gets a fetch record only when the caller has a callback. It
                          // lives on the heap because the answer may come after this call returns,
                          // and Arrived frees it.
                          MediaFetch* later = fetch && fetch->callback ? new MediaFetch{{}, *fetch} : nullptr;
                          // Filled in after the allocation because the record hands the relay its
                          // own address as the cookie.
                          if(later)
                              later->relay_side = {&MediaFetch::Arrived, later, fetch->wait_ms};
                          // The priority is narrowed to a byte, so 100 stays 100 but 256 would
                          // arrive as 0.
                          const jxq::GdpData body = relay.LoadMedia(
                              HashOf(*hash), later ? &later->relay_side : nullptr, uint8_t(priority));
                          // The relay's bytes come from the rt allocator while callers release
                          // with osn_free, so they are copied into a caller's block and the
                          // original goes back to its own allocator, in that order.
                          const osn_cdata copy = ReturnBytes(body.Data, body.Length);
                          rt::_details::Free8AL(body.Data);
                          return copy;
                      });
        // `out` and the return value name the same block, which is to be freed once.
        return *out;
    }

    int32_t osn_media_offloaded_status(const osn_hash* hash, bool retrieve)
    {
        return RelayCall(-1,
                         [&](jxq::MessageRelayCore& relay)
                         {
                             const int availability = relay.GetMediaAvailability(HashOf(*hash));
                             // The answer is the availability read before the retrieval was asked
                             // for, so it is still -1 and the caller has to ask again later. A
                             // missing relay also answers -1, but then nothing is retrieved.
                             if(availability == -1 && retrieve)
                                 relay.Retrieve(HashOf(*hash), 0);
                             return int32_t(availability);
                         });
    }

    bool osn_media_offloaded_export(const osn_hash* hash, const osn_cstr* path, osn_cstr* out)
    {
        return RelayCall(false,
                         [&](jxq::MessageRelayCore& relay)
                         {
                             // ExportMedia takes a C string, and a text view need not end in a
                             // zero byte, so the path is copied into a string that does.
                             const std::string destination(ArgumentText(path).Begin(),
                                                           ArgumentText(path).GetLength());
                             rt::String written;
                             if(!relay.ExportMedia(HashOf(*hash), destination.c_str(), &written))
                                 return false;
                             // `out` may be null, and it is written only on success; after a false
                             // answer it holds what the caller left there.
                             if(out)
                                 *out = ReturnText(written);
                             return true;
                         });
    }

    bool osn_feed_get_follow_state(osn_contact feed)
    {
        return NodeCall(false,
                        [&](QuorvelFullNode& node)
                        {
                            const ContactBase* record = node.GetContacts().GetContact(feed);
                            // The kind is settled before the cast, and the follow state is a
                            // single bit of the relationship, so other flags do not affect the
                            // answer.
                            return record && record->GetKind() == CONTACT_COMMUNITY &&
                                   (static_cast<const Contact*>(record)->GetRelationship() &
                                    COMMUNITY_FOLLOWED);
                        });
    }

    bool osn_feed_set_follow(osn_contact feed, bool on)
    {
        return NodeCall(false,
                        [&](QuorvelFullNode& node)
                        {
                            NodeCommunities* communities = Operations(node).GetCommunities();
                            // Without a communities object the answer is false, just as for a
                            // follow that was refused.
                            return communities && communities->FollowCommunity(feed, on);
                        });
    }

    osn_cstr osn_sticker_image_convert(const osn_cstr* request)
    {
        return NodeCall(osn_cstr{0, nullptr}, [&](QuorvelFullNode&)
                        { return ReturnText(StickerService::ConvertFile(ArgumentText(request))); });
    }

    osn_cstr osn_sticker_metadata_update(const osn_cstr* request)
    {
        return Preference(request, &PreferenceManager::StickerUpdate);
    }

    osn_cstr osn_sticker_metadata_query(const osn_cstr* request)
    {
        return Preference(request, &PreferenceManager::StickerQuery);
    }

    osn_cstr osn_sticker_image_load(const osn_cstr* id)
    {
        // Uses StartedNode and not the Preference helper, so images can be loaded without a
        // signed-in user and the call is not counted.
        QuorvelFullNode* node = StartedNode();
        return node ? ReturnText(node->GetUserModules().GetPreferences().StickerLoadImage(ArgumentText(id)))
                    : osn_cstr{0, nullptr};
    }

    osn_cdata osn_pelmixo_rebuild_content(osn_cdata* out, const char* bytes, uint32_t length)
    {
        *out = NodeCall(osn_cdata{0, nullptr},
                        [&](QuorvelFullNode& node)
                        {
                            // The content is rebuilt with the signed-in user's own greeting block
                            // as sender data, which is empty with nobody signed in. It is a local
                            // string, so its bytes are copied out for the caller.
                            const rt::String content =
                                Pelmixo::NewContent(rt::String_Ref(bytes, length), UserGreeting(node));
                            return ReturnBytes(content.Begin(), content.GetLength());
                        });
        return *out;
    }

    uint16_t osn_evss_get_port()
    {
        return NodeCall(uint16_t(0),
                        [&](QuorvelFullNode& node)
                        {
                            const jxq::EmbeddedVideoStreamingServer* video =
                                node.QuorvelCore::GetNetworkCore().GetVideoServer();
                            // Port 0 stands for no video server as well as for a node that cannot
                            // serve the call.
                            return video ? video->GetPort() : uint16_t(0);
                        });
    }

    bool osn_pelmixo_on_message(const char* bytes, uint32_t length)
    {
        return NodeCall(false, [&](QuorvelFullNode& node)
                        { return Chats(node).InsertPelmixoMessage(rt::String_Ref(bytes, length)) != 0; });
    }
}
