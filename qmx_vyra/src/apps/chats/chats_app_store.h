#pragma once
// osn::ChatsAppStore: the signed-in user's chat history in five families of the user store
// (chat_keys.h) and a summary per chat (chat_session.h). Every chats message (application id 1)
// the node receives or sends comes through SaveMessage, which files it under its chat (strangers'
// greetings under -2, tracked per sender address), recognises repeats by their key, applies
// revocations and keeps the chat's summary current; the queries page, search, count and delete.
//
// Deleting a message replaces its value by an empty one: the key stays, so a repeated delivery is
// still known. A revocation blanks a message only when the revocation, its quote and the message
// it names all have one author (the greeting's address, the user's for sender 0, else the sender
// contact's); a revocation that comes first waits and blanks only that author's message.
//
// Threads: none inside; the chats app serialises every call with its lock.
// On failure: results of writes are not checked; an unknown chat answers the empty result of its
// kind (null, 0 or false); stored values that do not parse are skipped.
#include "Nubo/core/ext/rocksdb/rocks_db.h"
#include "qmx_vyra/src/apps/chats/chat_keys.h"
#include "qmx_vyra/src/apps/chats/chat_session.h"
#include "qmx_vyra/src/apps/chats/message_list.h"
#include "qmx_vyra/src/apps/chats/osn_message_parser.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace osn
{
class AppNode;
struct Contact;

// The pseudo chat of greetings from strangers.
constexpr osn_contact CHAT_GREETINGS = -2;

// The answers of SaveMessage.
enum : int
{
    CHATS_SAVED_NOTHING = 0,
    CHATS_SAVED_NEW = 16,
    CHATS_SAVED_REPLACED = 32,
};

// The chats actions with a meaning to the store.
enum osn_chats_action : uint16_t
{
    osne_chats_message = 4097,
    osne_chats_episode = 4098,
    osne_chats_revoke = 4099,
    osne_chats_invisible = 8192,
    osne_chats_accept_request = 8194, // invisible, and brings the chat forward
    osne_chats_by_contact = 8195,
    osne_chats_greeting_of = 8196,
    osne_chats_greeting_from = 8197,
    osne_chats_call_record = 8208,
    osne_chats_for_contact = 12288,
    osne_chats_silent_first = 12289,
    osne_chats_silent_last = 12293,
};

class ChatsAppStore
{
public:
    using uid_value = ContactAddress;
    // The latest community send time answered for any chat that is no community.
    static constexpr int64_t NOT_A_COMMUNITY_TIME = 31'536'000'000'000;

    explicit ChatsAppStore(AppNode& node);
    ChatsAppStore(const ChatsAppStore&) = delete;
    ChatsAppStore& operator=(const ChatsAppStore&) = delete;

    bool Init();
    void Term();

    // 0 nothing new, 16 a new record, 32 a record replaced or a revocation applied.
    int SaveMessage(osn_contact chat, const osn_message* message, bool overwrite);
    void RebuildChats(const osn_contact* chats, int count);
    void UpdateChatSessionByReadTime(osn_contact chat, int64_t read_time);
    void _UpdateChatSessionByMessage(osn_contact chat, const osn_message* message,
                                     osn_contact greeting_sender);

    // Queries; message results are blocks for the caller (message_list.h).
    osn_message* FindMessage(osn_contact chat, int64_t time, osn_contact sender, uint32_t crc);
    osn_messages* SearchMessageByChat(osn_contact chat, int64_t from, int64_t to, int count, bool media_only);
    osn_cstr ListSpeaker(osn_contact chat);
    void ReadAllGreeting();
    osn_messages* ListNeverReadUID();
    osn_messages* ListUID();
    osn_messages* SearchGreetingByUID(const uid_value& address);
    bool NukeGreetingByUID(const uid_value& address);
    void _DeleteGreetingByChat(osn_contact chat);
    int DeleteChat(osn_contact chat);
    bool DeleteMessageByChatCRC(osn_contact chat, int64_t time, osn_contact sender, uint32_t crc);
    int DeleteMessageByChat(osn_contact chat, int64_t newest, int64_t oldest, osn_contact sender);
    bool ArchiveMessageByChat(osn_contact chat);
    bool ActiveChat(osn_contact chat);
    int64_t GetChatArchiveTime(osn_contact chat);
    int64_t GetLatestCommunitySendTime(osn_contact chat);
    osn_chatinfo* GetChatInfo(osn_contact chat);
    bool Populate(osn_chats* chats);
    int GetMessageCountByChat(osn_contact chat, bool unread_only);

    static bool _IsMute(uint16_t action)
    {
        return action >= osne_chats_silent_first && action <= osne_chats_silent_last;
    }
    static bool _IsVisiable(uint16_t action)
    {
        return action != osne_chats_invisible && action != osne_chats_accept_request;
    }

    std::shared_ptr<ChatSession> _GetChatSession(osn_contact chat);
    void _SaveChatSession(const std::shared_ptr<ChatSession>& session);
    void _RebuildChatSession(const std::shared_ptr<ChatSession>& session);
    void _RebuildMemory();
    void _UpdateChatSession(osn_contact chat, int64_t removed_time);

private:
    AppNode& _node;
    ext::RocksDB _messages, _offloads, _read_times, _records, _revokes;
    std::map<ContactAddress, int64_t> _read_time_map;
    std::map<osn_contact, std::shared_ptr<ChatSession>> _sessions;
    const ContactAddress _zero_key = {};

    struct Authorship;
    // The parsed message under the cursor's or key's value; legacy records get their hash list.
    const osn_message* _Parse(osn_message_parser& parser, const rocksdb::Slice& key,
                              const rocksdb::Slice& value, std::string& hashes);
    const osn_message* _Read(osn_message_parser& parser, const ChatMessageKey& key, std::string& value,
                             std::string& hashes);
    // Every stored greeting with the sender address its block names, newest first.
    void _WalkGreetings(
        const std::function<void(const osn_message&, const ContactAddress&, const ChatMessageKey&)>& visit);
    bool _Blank(const ChatMessageKey& key) { return _messages.Set(ext::SliceValue(&key, sizeof(key)), ""); }
    // The address a stored or arriving message speaks for; false when it names none.
    bool _AuthorOf(const osn_message& message, ContactAddress& out) const;
    int _SaveRevocation(osn_contact chat, const osn_message& revoke);
    bool _RevokedBeforeArrival(osn_contact chat, const osn_message& message);
    const Contact* _ContactOfAddress(const uint8_t* bytes) const;
    void _SetReadTime(const ContactAddress& address, int64_t time);
    // The newest stored message that parses, or null; stops at the first non-empty one when told.
    const osn_message* _NewestMessage(osn_contact chat, osn_message_parser& parser, bool first_only);
    void _StoreLastMessage(ChatSession& session, const osn_message& message);
};
} // namespace osn
