/*
 * Carries out the pages' contact operations by combining the address book, the chats app, the
 * communities and the file service. Adding a person by greeting or a community by link also starts
 * a background thread that asks the relay to replay messages for the new contact. Those threads
 * sit in a locked list, and StopReplays cuts them short and waits for them. The communities and
 * file service may be absent, so each use checks for null first.
 */
#include "qmx_vyra/src/nodes/contact_operations.h"

#include "Nubo/core/os/codec/base32.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/apps/chats/chats_app.h"
#include "qmx_vyra/src/base/contact_community.h"
#include "qmx_vyra/src/base/contact_group.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/greeting_open_address.h"
#include "qmx_vyra/src/base/message_assembler.h"
#include "qmx_vyra/src/base/message_records.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <cstring>
#include <vector>

namespace osn
{
namespace
{
constexpr osn_scenario SYSTEM_SCENARIO = 0;
constexpr uint8_t PROBE_CONTENT_KIND = 1;
constexpr uint32_t ADDRESS_TEXT_LENGTH = _details::OPEN_ADDRESS_LENGTH / 2;

const Contact* ContactOf(const ContactBase* record)
{
    return record && record->IsContact() ? static_cast<const Contact*>(record) : nullptr;
}

const ContactCommunity* CommunityOf(const ContactBase* record)
{
    return record && record->GetKind() == CONTACT_COMMUNITY ? static_cast<const ContactCommunity*>(record)
                                                            : nullptr;
}

// Each message is its own allocation and must be freed before the list that points to it. Null is
// accepted.
void FreeMessages(osn_messages* list)
{
    if(!list)
        return;
    for(uint32_t i = 0; i < list->count; i++)
        osn_free(list->messages[i]);
    osn_free(list);
}
} // namespace

// The node's relay, when its core runs one; the probes go through the node's messaging side.
class ContactOperations::NodeRelay final : public ContactRelay
{
public:
    explicit NodeRelay(QuorvelFullNode& node) : _node(node) {}

    void Replay(int64_t from, int64_t to, const jxq::DhtAddress* swarm) override
    {
        // Without a relay in the network core the replay is silently skipped.
        if(jxq::MessageRelayCore* relay = _Relay())
            relay->Replay(from, to, jxq::MrcRecvContext::SOURCE_NEW_SWARM, swarm);
    }
    void StopReplay(const jxq::DhtAddress* swarm) override
    {
        if(jxq::MessageRelayCore* relay = _Relay())
            relay->StopReplay(swarm);
    }
    bool SendSystemMessage(osn_contact to, const osn_content& content) override
    {
        MessagingNode* messaging = _node.GetMessagingNode();
        if(!messaging)
            return false;
        MessageAssembler writer(*messaging);
        const jxq::MrcEnvelope* envelope = writer.Compose(to, SYSTEM_SCENARIO, PROBE_ACTION, 0, &content, 0);
        // A null envelope or a broadcast result of zero both count as not sent.
        return envelope && messaging->GetMessageRelay().BroadcastEnvelope(envelope, 0, false) != 0;
    }

private:
    QuorvelFullNode& _node;

    jxq::MessageRelayCore* _Relay() const { return _node.QuorvelCore::GetNetworkCore().GetMessageRelay(); }
};

ContactOperations::ContactOperations(QuorvelFullNode& node, LocalUser& user, Contacts& book, ChatsApp& chats)
    : _node(node), _user(user), _book(book), _chats(chats), _node_relay(std::make_unique<NodeRelay>(node)),
      _relay(_node_relay.get())
{
}

// Replay jobs hold a pointer to this object, so they must end before its members are destroyed.
ContactOperations::~ContactOperations() { StopReplays(); }

// Null switches back to the node's own relay, so _relay is never null and is used unchecked. The
// given relay is not owned; a running job keeps the pointer it loaded at its start, so a replaced
// relay must stay valid until such jobs end.
void ContactOperations::SetRelay(ContactRelay* relay) { _relay.store(relay ? relay : _node_relay.get()); }

osn_contact ContactOperations::AddByLink(const rt::String_Ref& link, const rt::String_Ref& text)
{
    return _book.AddUserByLink(link, text);
}

osn_contact ContactOperations::AddByGreeting(const jxq::MrcAttachmentGreeting& greeting)
{
    const osn_contact handle = _book.AddUserByGreeting(greeting);
    if(handle > 0)
    {
        // The key is copied and captured by value, because the thread can outlive the caller's
        // greeting.
        ContactAddress person;
        std::memcpy(person.Bytes, greeting.PublicKey, sizeof(person.Bytes));
        _StartReplay(nullptr, [this, person] { _ReplayGreetings(person); });
    }
    return handle;
}

osn_contact ContactOperations::AddByAddress(const jxq::PublicKey& address, const jxq::PublicKey& data_key,
                                            const rt::String_Ref& text)
{
    return _book.AddUserByAddress(address, data_key, text);
}

osn_contact ContactOperations::AddByCommunity(osn_contact community,
                                              const jxq::MrcAttachmentGreeting& greeting,
                                              const rt::String_Ref& text)
{
    const ContactCommunity* record = CommunityOf(_book.GetContact(community));
    return record ? _book.AddUserByCommunityIdentity(record, greeting, text) : osn_contact(-1);
}

osn_contact ContactOperations::AddByCommunityLink(const rt::String_Ref& link)
{
    // With no communities set the answer is -1, as for any failed add, and no replay starts.
    NodeCommunities* communities = _communities.load();
    const osn_contact handle = communities ? communities->AddCommunityByLink(link) : osn_contact(-1);
    if(handle > 0)
        if(const ContactCommunity* record = CommunityOf(_book.GetContact(handle)))
        {
            const jxq::DhtAddress swarm = record->GetSwarmAddress();
            _StartReplay(&swarm, [this, swarm] { _ReplayCommunity(swarm); });
        }
    return handle;
}

// The text is the address followed directly by the data key, both in lower-case Crockford Base32,
// each filling half of the buffer. There is no separator or terminator, so the length is passed on
// explicitly. A handle that is no contact gives an empty text.
osn_cstr ContactOperations::OpenAddress(osn_contact handle) const
{
    const Contact* contact = ContactOf(_book.GetContact(handle));
    if(!contact)
        return {0, nullptr};
    char text[_details::OPEN_ADDRESS_LENGTH];
    os::Base32CrockfordEncodeLowercase(text, contact->Address, sizeof(contact->Address));
    os::Base32CrockfordEncodeLowercase(text + ADDRESS_TEXT_LENGTH, contact->DataKey,
                                       sizeof(contact->DataKey));
    return ReturnText(rt::String_Ref(text, sizeof(text)));
}

// Archiving keeps the history and takes the contact out of the current view only. A full removal
// deletes the history, tunnels and file sources, then removes the contact from all views.
void ContactOperations::Remove(osn_contact handle, bool archive)
{
    if(archive)
    {
        (void)_chats.ArchiveHistory(handle);
        _book.Remove(handle, _user.GetCurrentView());
        return;
    }
    const ContactCommunity* community = CommunityOf(_book.GetContact(handle));
    NodeCommunities* communities = _communities.load();
    // A feed community's history is erased through the communities; any other contact's goes
    // through the chats app.
    if(community && community->Info.gender == FEED_COMMUNITY_GENDER)
    {
        if(communities)
            (void)communities->NukeFeedHistory(handle);
    }
    else
        (void)_chats.DeleteChat(handle);
    if(NodeFileService* files = _files.load())
    {
        files->RemoveTunnels(handle);
        files->RemoveFileSources(handle);
    }
    // Comes last, so the handle still stands in the book while the steps above use it.
    _book.Remove(handle, VIEW_ALL);
}

bool ContactOperations::SetDisplayName(osn_contact handle, const rt::String_Ref& name)
{
    // A name over the limit is refused, not shortened.
    return handle > 0 && name.GetLength() <= DISPLAY_NAME_MAX && _book.SetContactDisplayName(handle, name);
}

// Sets count to 1 for a contact that is no group, to the member count for a tiny group, and to 0
// for other groups or an unknown handle. The returned pointer leads into the book's own record, so
// it must not be freed.
const osn_contact_info* ContactOperations::Info(osn_contact handle, uint32_t* count) const
{
    const Contact* contact = ContactOf(_book.GetContact(handle));
    uint32_t members = 0;
    if(contact && contact->GetKind() != CONTACT_GROUP)
        members = 1;
    else if(contact)
    {
        const auto* group = static_cast<const ContactGroup*>(contact);
        members = group->IsTinyGroup() ? group->MemberCount : 0;
    }
    if(count)
        *count = members;
    return contact ? &contact->Info : nullptr;
}

const osn_contact_info* ContactOperations::Info(const ContactAddress& address, osn_contact* handle) const
{
    const Contact* contact = _book.GetContact(address);
    if(!contact || !contact->IsContact())
        return nullptr;
    // Written only on success; otherwise the caller's handle keeps its value.
    if(handle)
        *handle = contact->Handle;
    return &contact->Info;
}

bool ContactOperations::ChatDelete(osn_contact chat) { return _chats.DeleteChat(chat); }

const uint8_t* ContactOperations::ChatGetShortAddress(osn_contact chat) const
{
    const ContactBase* record = _book.GetContact(chat);
    if(!record || (record->GetKind() != CONTACT_USER && record->GetKind() != CONTACT_GROUP))
        return nullptr;
    return static_cast<const Contact*>(record)->Address;
}

// In master mode the contacts of all views are listed, otherwise those of the user's current view.
// The array comes from osn_alloc and passes to the caller. No contacts and a failed allocation
// give the same empty list.
osn_contact_list ContactOperations::Populate(uint8_t type) const
{
    std::vector<osn_contact> handles;
    const bool every_view = _node.GetUserSessions().IsMasterMode();
    _book.PopulateContacts(handles, every_view ? VIEW_ALL : _user.GetCurrentView(), type);
    const auto bytes = uint32_t(handles.size() * sizeof(osn_contact));
    auto* items = handles.empty() ? nullptr : static_cast<osn_contact*>(osn_alloc(bytes));
    if(!items)
        return {0, nullptr};
    std::memcpy(items, handles.data(), bytes);
    return {uint32_t(handles.size()), items};
}

void ContactOperations::ProbeDownloadSources(const uint8_t file[FILE_HASH_SIZE])
{
    NodeFileService* files = _files.load();
    std::vector<osn_contact> sources;
    if(!files || !files->GetDownloadSources(file, sources))
        return;
    // Kind 1: the length 32, then the file's hash.
    alignas(8) uint8_t bytes[sizeof(osn_content) + FILE_HASH_SIZE];
    auto* content = reinterpret_cast<osn_content*>(bytes);
    content->kind = PROBE_CONTENT_KIND;
    content->length = FILE_HASH_SIZE;
    std::memcpy(content->Payload(), file, FILE_HASH_SIZE);
    ContactRelay& relay = *_relay.load();
    for(osn_contact source : sources)
        (void)relay.SendSystemMessage(source, *content);
}

// Drops finished threads, then adds an entry and starts the job in it. The swarm is stored in the
// entry so that StopReplays can later stop that community's replay by address.
template <typename Job> void ContactOperations::_StartReplay(const jxq::DhtAddress* community, Job&& job)
{
    os::CriticalSection::Holder hold(_replays_lock);
    _ReapReplays();
    ReplayThread& replay = _replays.emplace_back();
    if(community)
        replay.swarm = *community, replay.community = true;
    replay.thread.Create(std::forward<Job>(job));
    // A thread that did not start, or has already finished, leaves no entry behind.
    if(!replay.thread.IsRunning())
        _replays.pop_back();
}

// The caller must hold _replays_lock.
void ContactOperations::_ReapReplays()
{
    _replays.remove_if([](const ReplayThread& replay) { return !replay.thread.IsRunning(); });
}

void ContactOperations::_ReplayGreetings(const ContactAddress& person)
{
    const osn_cdata uid = {sizeof(person.Bytes), person.Bytes};
    osn_messages* greetings = _chats.GetGreetingHistory(&uid);
    ContactRelay& relay = *_relay.load();
    // Each greeting's timestamp serves as both start and end, so a replay covers just that moment.
    // The stop flag is checked before each one.
    for(uint32_t i = 0; greetings && i < greetings->count && !_stopping.load(); i++)
        relay.Replay(greetings->messages[i]->timestamp, greetings->messages[i]->timestamp, nullptr);
    FreeMessages(greetings);
}

void ContactOperations::_ReplayCommunity(const jxq::DhtAddress& swarm)
{
    ContactRelay& relay = *_relay.load();
    relay.Replay(0, REPLAY_END, nullptr);
    // A stop during the first replay prevents the second from starting.
    if(!_stopping.load())
        relay.Replay(0, REPLAY_END, &swarm);
}

void ContactOperations::StopReplays()
{
    std::list<ReplayThread> ending;
    {
        os::CriticalSection::Holder hold(_replays_lock);
        // Moving the entries out lets the waiting below happen without the lock. Splicing relinks
        // the list nodes, so the running thread objects stay at their addresses.
        ending.splice(ending.end(), _replays);
    }
    if(ending.empty())
        return;
    // Set before the replays are stopped; otherwise a job whose current replay was cut short could
    // go on to its next one.
    _stopping = true;
    ContactRelay& relay = *_relay.load();
    // Null stops the replays started without a swarm, which include every greeting replay and a
    // community's first pass.
    relay.StopReplay(nullptr);
    for(ReplayThread& replay : ending)
        if(replay.community)
            relay.StopReplay(&replay.swarm);
    for(ReplayThread& replay : ending)
        replay.thread.WaitForEnding();
    // Cleared only after all the threads have ended, so that later replays can run.
    _stopping = false;
}
} // namespace osn
