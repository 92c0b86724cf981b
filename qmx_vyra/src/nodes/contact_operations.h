#pragma once
// osn::ContactOperations: what the pages ask of the signed-in user's contact book beyond plain
// reads. Adding goes to the book; after a person is added from a greeting, or a community is
// joined from its link, the messages that came before are delivered again on a replay thread:
// the relay re-delivers the stored messages of each of the person's earlier greetings (one time
// each), or every stored message of the main swarm and then of the community's swarm, and the
// receive road handles them as messages of a contact. Removal also clears the contact's chat or
// feed history, tunnels and file sources; probing asks a download's sources to come forward.
//
//   ContactOperations& ops = modules.GetContactOperations();
//   osn_contact person = ops.AddByGreeting(greeting); // the replay runs on its own thread
//
// The replay threads belong to the operations: a sign-out (StopReplays) stops the relay's replay
// and waits for them, so none outlives the user.
//
// Threads: every member from any thread; the replays on threads of their own, each over copies
// taken before it starts. The seams' setters before use, or while no call runs.
// On failure: additions answer the book's negative values (-1000, -999 for an expired link, -1
// for a handle that is no community) and start no replay; a replay thread that cannot be made is
// dropped, the contact stays added; probing skips a source it cannot send to.
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/os/thread.h"
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/mrc/mrc_attachments.h"
#include "qmx_net/src/mrc/mrc_keys.h"
#include "qmx_vyra/src/base/contact_base.h"
#include "qmx_vyra/src/nodes/contact_seams.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

struct osn_content;

namespace osn
{
class QuorvelFullNode;
class LocalUser;
class ChatsApp;
class Contacts;

// The relay as the contact operations use it.
class ContactRelay
{
public:
    // Re-delivers the stored messages of the swarm (null: the main swarm) from..to as replayed for
    // a new extended swarm (source 2); returns when done or stopped.
    virtual void Replay(int64_t from, int64_t to, const jxq::DhtAddress* swarm) = 0;
    virtual void StopReplay(const jxq::DhtAddress* swarm) = 0;
    // A system message (scenario 0, action 1) to one contact, on the main swarm with the relay's
    // least lifetime and without local delivery; false when nothing could be composed or sent.
    virtual bool SendSystemMessage(osn_contact to, const osn_content& content) = 0;

protected:
    ~ContactRelay() = default;
};

class ContactOperations
{
public:
    // The replay's upper bound: every 48-bit time.
    static constexpr int64_t REPLAY_END = (int64_t(1) << 48) - 1;
    static constexpr uint16_t PROBE_ACTION = 1;

    ContactOperations(QuorvelFullNode& node, LocalUser& user, Contacts& book, ChatsApp& chats);
    ~ContactOperations();
    ContactOperations(const ContactOperations&) = delete;
    ContactOperations& operator=(const ContactOperations&) = delete;

    // The seams; null restores the node's relay, or no module.
    void SetRelay(ContactRelay* relay);
    void SetCommunities(NodeCommunities* communities) { _communities.store(communities); }
    NodeCommunities* GetCommunities() const { return _communities.load(); }
    void SetFileService(NodeFileService* files) { _files.store(files); }
    NodeFileService* GetFileService() const { return _files.load(); }

    osn_contact AddByLink(const rt::String_Ref& link, const rt::String_Ref& text);
    osn_contact AddByGreeting(const jxq::MrcAttachmentGreeting& greeting);
    osn_contact AddByAddress(const jxq::PublicKey& address, const jxq::PublicKey& data_key,
                             const rt::String_Ref& text);
    osn_contact AddByCommunity(osn_contact community, const jxq::MrcAttachmentGreeting& greeting,
                               const rt::String_Ref& text);
    osn_contact AddByCommunityLink(const rt::String_Ref& link);

    // The 104-character open address of a contact of kind 2 or more, an osn_alloc block; empty
    // otherwise.
    osn_cstr OpenAddress(osn_contact handle) const;
    // Archiving keeps the history, tunnels and sources and takes the contact out of the current
    // view only; erasing clears them and takes it out of every view.
    void Remove(osn_contact handle, bool archive);
    // False for handles 0 and below and names over 256 bytes.
    bool SetDisplayName(osn_contact handle, const rt::String_Ref& name);
    // The information record of a contact (kinds 2 to 4), null otherwise; the count is 1 for a
    // person or community, a tiny group's member count, else 0.
    const osn_contact_info* Info(osn_contact handle, uint32_t* count) const;
    const osn_contact_info* Info(const ContactAddress& address, osn_contact* handle) const;
    // The contacts of the type in the current view, or in every view in master mode; an osn_alloc
    // block, empty with a null array.
    osn_contact_list Populate(uint8_t type) const;
    // Deletes the chat's stored history; true.
    bool ChatDelete(osn_contact chat);
    // The 32-byte address of a person or tiny group in the book, inside its record; null for other
    // kinds and handles the book does not hold.
    const uint8_t* ChatGetShortAddress(osn_contact chat) const;
    // One system message per remote source of the download, naming the file.
    void ProbeDownloadSources(const uint8_t file[FILE_HASH_SIZE]);

    // Stops the relay's replays and waits for the replay threads.
    void StopReplays();

private:
    class NodeRelay;

    QuorvelFullNode& _node;
    LocalUser& _user;
    Contacts& _book;
    ChatsApp& _chats;
    std::unique_ptr<NodeRelay> _node_relay;
    std::atomic<ContactRelay*> _relay;
    std::atomic<NodeCommunities*> _communities{nullptr};
    std::atomic<NodeFileService*> _files{nullptr};
    // A replay thread and the community swarm it replays, if any.
    struct ReplayThread
    {
        os::Thread thread;
        jxq::DhtAddress swarm = {};
        bool community = false;
    };
    os::CriticalSection _replays_lock;
    std::list<ReplayThread> _replays;
    std::atomic<bool> _stopping{false}; // a stop is under way: the threads start no further replay

    template <typename Job> void _StartReplay(const jxq::DhtAddress* community, Job&& job);
    void _ReplayGreetings(const ContactAddress& person);
    void _ReplayCommunity(const jxq::DhtAddress& swarm);
    // Threads that ended, dropped under the lock.
    void _ReapReplays();
};
} // namespace osn
