#pragma once
// osn::ChatsApp: the chats module of the node: the handler of every decoded message of
// application id 1 and the C interface's way into the chat history. It owns the chat store and
// serialises every call into it with one recursive lock (a call may make another), refuses
// messages while not initialised, never keeps the system community's messages, and puts local
// messages (call records, notices from the pages) and the partner chat's into chats.
//
// Threads: any; one lock around the store.
// On failure: as the store answers; messages while not initialised are dropped (0).
#include "Nubo/core/os/critical_section.h"
#include "qmx_vyra/src/apps/chats/chats_app_store.h"
#include "qmx_vyra/src/apps/chats/greeting_size.h"

#include <cstdint>

namespace osn
{
class AppNode;

class ChatsApp
{
public:
    // The partner chat's messages: its pseudo contact is chat and sender.
    static constexpr uint16_t PELMIXO_ACTION = 4096;

    explicit ChatsApp(AppNode& node);
    ~ChatsApp();
    ChatsApp(const ChatsApp&) = delete;
    ChatsApp& operator=(const ChatsApp&) = delete;

    bool Init();
    void Term();
    bool IsInitialised() const { return _initialised; }

    // The node's handler of application id 1: true when the message is new or replaced one.
    bool OnMessage(osn_contact chat, const osn_message* message);
    int _OnMessage(osn_contact chat, const osn_message* message, bool overwrite);
    // A local text (kind 13) into a chat; a CRC of 0 is computed from the message. 0, 16 or 32.
    int InsertTextMessage(osn_contact chat, osn_contact sender, osn_scenario app, uint32_t action,
                          rt::String_Ref text, uint64_t time, const osn_greeting* greeting, bool overwrite,
                          uint32_t crc);
    // A bridge message into the partner chat: 1 new with a placeholder greeting, 2 new with a
    // real one, 3 a stored one replaced, 0 nothing.
    int InsertPelmixoMessage(rt::String_Ref json);

    void UpdateChatSessionByMessage(osn_contact chat, const osn_message* message,
                                    osn_contact greeting_sender);
    bool SetLastReadTime(osn_contact chat, int64_t time);
    int GetUnreadCount(osn_contact chat);
    osn_chatinfo* GetChatInfo(osn_contact chat);
    bool Populate(osn_chats* chats);
    void RebuildChats(const osn_contact* chats, int count);
    osn_message* FindMessage(osn_contact chat, int64_t time, osn_contact sender, uint32_t crc);
    osn_cstr ListSpeaker(osn_contact chat);
    int64_t GetChatArchiveTime(osn_contact chat);
    int64_t GetLatestCommunitySendTime(osn_contact chat);
    osn_messages* GetHistory(osn_contact chat, int64_t from, int64_t to, int count, bool media_only);
    osn_messages* GetLatestGreeting();
    osn_messages* GetGreetingHistory(const osn_cdata* uid);
    bool NukeGreetingHistory(const osn_cdata* uid);
    bool DeleteChat(osn_contact chat);
    bool NukeHistory(osn_contact chat);
    bool ArchiveHistory(osn_contact chat);
    bool ActiveChat(osn_contact chat);
    bool DeleteHistory(osn_contact chat, int64_t newest, int64_t oldest, osn_contact sender);
    bool DeleteHistoryCRC(osn_contact chat, int64_t time, osn_contact sender, int crc);

private:
    AppNode& _node;
    os::CriticalSection _lock;
    ChatsAppStore _store;
    bool _initialised = false;
};
} // namespace osn
