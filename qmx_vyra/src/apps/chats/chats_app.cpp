/*
 * Puts one lock in front of the chat store and turns chat calls into store calls. Incoming
 * messages pass through _OnMessage, which drops unsuitable ones before the store files them. Local
 * texts and bridge messages are first built into an osn_message in memory and then take the same
 * path, so duplicates and revocations are judged alike for all of them. Init has to succeed before
 * messages are accepted. The lock is recursive, and the code relies on that wherever one locked
 * method calls another.
 */
#include "qmx_vyra/src/apps/chats/chats_app.h"

#include "Nubo/core/os/crc.h"
#include "qmx_vyra/src/apps/app_node.h"
#include "qmx_vyra/src/base/pelmixo.h"

#include <cstring>
#include <vector>

namespace osn
{
namespace
{
// The largest int64_t, used by NukeHistory as the newest bound so that no timestamp lies above the
// range.
constexpr int64_t WHOLE_TIME = 9'223'372'036'854'775'807;
} // namespace

ChatsApp::ChatsApp(AppNode& node) : _node(node), _store(node) {}

ChatsApp::~ChatsApp() { Term(); }

// Starts from a terminated state, so it may be called again on a running module. _initialised
// turns true only after the store has opened, which keeps _OnMessage refusing messages until then.
bool ChatsApp::Init()
{
    os::CriticalSection::Holder hold(_lock);
    Term();
    if(!_store.Init())
    {
        Term();
        return false;
    }
    _initialised = true;
    return true;
}

void ChatsApp::Term()
{
    os::CriticalSection::Holder hold(_lock);
    _initialised = false;
    _store.Term();
}

// Passes overwrite as false, so a repeat of a stored message answers false. CHATS_SAVED_REPLACED
// can then come only from a revocation, which counts as a change here too.
bool ChatsApp::OnMessage(osn_contact chat, const osn_message* message)
{
    const int saved = _OnMessage(chat, message, false);
    return saved == CHATS_SAVED_NEW || saved == CHATS_SAVED_REPLACED;
}

int ChatsApp::_OnMessage(osn_contact chat, const osn_message* message, bool overwrite)
{
    os::CriticalSection::Holder hold(_lock);
    if(!_initialised || chat == CONTACT_SYSTEM_COMMUNITY || !message || message->app != 1)
        return CHATS_SAVED_NOTHING;
    return _store.SaveMessage(chat, message, overwrite);
}

// Builds the message in a temporary block, header first and text directly behind it, and hands it
// to _OnMessage. The block is freed on return. _OnMessage refuses any app other than 1, so another
// value yields 0 after the work of building.
int ChatsApp::InsertTextMessage(osn_contact chat, osn_contact sender, osn_scenario app, uint32_t action,
                                rt::String_Ref text, uint64_t time, const osn_greeting* greeting,
                                bool overwrite, uint32_t crc)
{
    // The zero fill matters for the CRC: fields not set below and padding are hashed as well, and
    // must hold the same bytes each time.
    std::vector<uint8_t> block(sizeof(osn_message) + size_t(text.GetLength()), 0);
    auto* m = reinterpret_cast<osn_message*>(block.data());
    m->sender = sender;
    // A time of 0 takes the network time, which becomes part of the hash and of the store's key.
    // The same text inserted twice with time 0 therefore normally counts as two messages, while a
    // fixed time makes the second a repeat.
    m->timestamp = time ? int64_t(time) : _node.GetNetworkTime();
    m->app = app;
    m->action = uint16_t(action);
    m->greeting = nullptr; // zero while hashing, so a repeat with a greeting gives the same CRC
    m->offloads = nullptr;
    m->content.kind = osne_mime_text_utf8;
    m->content.length = uint32_t(text.GetLength());
    std::memcpy(m->content.Payload(), text.Begin(), size_t(text.GetLength()));
    // Hashes header and text together and keeps the low 32 bits. This has to come after every
    // other field is filled in and before the greeting pointer is set.
    m->msg_crc = crc ? crc : uint32_t(os::crc64(block.data(), block.size(), 0));
    m->greeting = greeting ? greeting->bytes : nullptr;
    return _OnMessage(chat, m, overwrite);
}

// Timestamp and checksum identify the message, and the greeting decides whether a stored copy may
// be replaced. For one message with a fixed timestamp: a first delivery with a placeholder gives
// 1, a later one with a real greeting overwrites it and gives 3, and a further placeholder
// delivery gives 0 and leaves the real greeting in place.
int ChatsApp::InsertPelmixoMessage(rt::String_Ref json)
{
    uint32_t checksum;
    uint64_t timestamp;
    rt::String content, greeting;
    if(!Pelmixo::ParseMessage(json, checksum, timestamp, content, greeting))
        return 0;
    // A greeting shorter than the block is padded with zeros and a longer one is cut at the
    // block's size. The placeholder test below looks at the greeting as parsed, not at this copy.
    osn_greeting block = {};
    std::memcpy(block.bytes, greeting.Begin(),
                std::min<size_t>(sizeof(block.bytes), size_t(greeting.GetLength())));
    const bool placeholder = Pelmixo::IsPlaceholderGreeting(
        reinterpret_cast<const uint8_t*>(greeting.Begin()), size_t(greeting.GetLength()));
    const int saved = InsertTextMessage(CONTACT_PARTNER_COMMUNITY, CONTACT_PARTNER_COMMUNITY, 1,
                                        PELMIXO_ACTION, content, timestamp, &block, !placeholder, checksum);
    if(saved == CHATS_SAVED_NEW)
        return placeholder ? 1 : 2;
    return saved == CHATS_SAVED_REPLACED ? 3 : 0;
}

void ChatsApp::UpdateChatSessionByMessage(osn_contact chat, const osn_message* message,
                                          osn_contact greeting_sender)
{
    os::CriticalSection::Holder hold(_lock);
    _store._UpdateChatSessionByMessage(chat, message, greeting_sender);
}

// The store call returns nothing, so the answer is true for any chat.
bool ChatsApp::SetLastReadTime(osn_contact chat, int64_t time)
{
    os::CriticalSection::Holder hold(_lock);
    _store.UpdateChatSessionByReadTime(chat, time);
    return true;
}

int ChatsApp::GetUnreadCount(osn_contact chat)
{
    os::CriticalSection::Holder hold(_lock);
    return _store.GetMessageCountByChat(chat, true);
}

osn_chatinfo* ChatsApp::GetChatInfo(osn_contact chat)
{
    os::CriticalSection::Holder hold(_lock);
    return _store.GetChatInfo(chat);
}

bool ChatsApp::Populate(osn_chats* chats)
{
    os::CriticalSection::Holder hold(_lock);
    return _store.Populate(chats);
}

void ChatsApp::RebuildChats(const osn_contact* chats, int count)
{
    os::CriticalSection::Holder hold(_lock);
    _store.RebuildChats(chats, count);
}

osn_message* ChatsApp::FindMessage(osn_contact chat, int64_t time, osn_contact sender, uint32_t crc)
{
    os::CriticalSection::Holder hold(_lock);
    return _store.FindMessage(chat, time, sender, crc);
}

osn_cstr ChatsApp::ListSpeaker(osn_contact chat)
{
    os::CriticalSection::Holder hold(_lock);
    return _store.ListSpeaker(chat);
}

int64_t ChatsApp::GetChatArchiveTime(osn_contact chat)
{
    os::CriticalSection::Holder hold(_lock);
    return _store.GetChatArchiveTime(chat);
}

int64_t ChatsApp::GetLatestCommunitySendTime(osn_contact chat)
{
    os::CriticalSection::Holder hold(_lock);
    return _store.GetLatestCommunitySendTime(chat);
}

// For CHAT_GREETINGS the time range, count and media filter are ignored and the greeting list is
// returned instead. That call takes the lock a second time on the same thread.
osn_messages* ChatsApp::GetHistory(osn_contact chat, int64_t from, int64_t to, int count, bool media_only)
{
    os::CriticalSection::Holder hold(_lock);
    if(chat == CHAT_GREETINGS)
        return GetLatestGreeting();
    return _store.SearchMessageByChat(chat, from, to, count, media_only);
}

// ReadAllGreeting runs before the list is made, so ListUID sees its effects. Asking for the
// greetings is therefore not a plain read.
osn_messages* ChatsApp::GetLatestGreeting()
{
    os::CriticalSection::Holder hold(_lock);
    _store.ReadAllGreeting();
    return _store.ListUID();
}

// A null uid selects the ListNeverReadUID result. Otherwise the uid must be exactly 32 bytes, the
// amount copied into the address, and any other length gives null.
osn_messages* ChatsApp::GetGreetingHistory(const osn_cdata* uid)
{
    os::CriticalSection::Holder hold(_lock);
    if(!uid)
        return _store.ListNeverReadUID();
    if(uid->length != 32)
        return nullptr;
    ContactAddress address;
    std::memcpy(address.Bytes, uid->data, 32);
    return _store.SearchGreetingByUID(address);
}

bool ChatsApp::NukeGreetingHistory(const osn_cdata* uid)
{
    os::CriticalSection::Holder hold(_lock);
    // Unlike GetGreetingHistory, a null uid has no special meaning here and is refused, so nothing
    // is deleted without a full address.
    if(!uid || uid->length != 32)
        return false;
    ContactAddress address;
    std::memcpy(address.Bytes, uid->data, 32);
    return _store.NukeGreetingByUID(address);
}

bool ChatsApp::DeleteChat(osn_contact chat)
{
    os::CriticalSection::Holder hold(_lock);
    (void)_store.DeleteChat(chat);
    // The store's count is dropped, so true does not tell whether the chat had anything to delete.
    return true;
}

// Deletes over the time range from 0 to WHOLE_TIME and then archives the chat. The answer is that
// of the archiving step alone; ArchiveHistory does that step without deleting.
bool ChatsApp::NukeHistory(osn_contact chat)
{
    os::CriticalSection::Holder hold(_lock);
    (void)_store.DeleteMessageByChat(chat, WHOLE_TIME, 0, -1);
    return _store.ArchiveMessageByChat(chat);
}

bool ChatsApp::ArchiveHistory(osn_contact chat)
{
    os::CriticalSection::Holder hold(_lock);
    return _store.ArchiveMessageByChat(chat);
}

bool ChatsApp::ActiveChat(osn_contact chat)
{
    os::CriticalSection::Holder hold(_lock);
    return _store.ActiveChat(chat);
}

bool ChatsApp::DeleteHistory(osn_contact chat, int64_t newest, int64_t oldest, osn_contact sender)
{
    os::CriticalSection::Holder hold(_lock);
    return _store.DeleteMessageByChat(chat, newest, oldest, sender) > 0;
}

bool ChatsApp::DeleteHistoryCRC(osn_contact chat, int64_t time, osn_contact sender, int crc)
{
    os::CriticalSection::Holder hold(_lock);
    // The cast restores the unsigned form used in the message keys: a crc of -1 from the caller is
    // looked up as 4294967295.
    return _store.DeleteMessageByChatCRC(chat, time, sender, uint32_t(crc));
}
} // namespace osn
