#pragma once
// osn::NodeUserModules: the signed-in user's modules as the node runs them, one ordered list of
// start and stop steps (user_modules.h), and the modules themselves: the user store, the
// contact book with its face to the relay, behind a gate the relay holds for the node's whole
// run and that is open only while the book is (node_contacts_gate.h), the chats app and the
// call session, the peer tunnels with the files offered to and fetched from contacts (started only
// on a core that runs tunnels), device sync (on a core that runs swarm broadcast), the media preparations the
// sign-out cancels and waits for, and the preferences (hidden addresses, block list and stickers) over the
// node's records of the user (NodePreferenceHost); last, the step that opens the node's routine
// (node_routine.h) to the user's modules from the end of the sign-in to the start of the sign-out. A later
// module joins with one member and one step in its place of the order (contacts, tunnels, devices, chats,
// discovery, feed, call session, preferences), its getter, and its part of the calls around the steps.
//
// Around the steps: a sign-out stops the contact operations' replays (waiting for their threads),
// cancels the replicated store's and the relay's waiting loads, clears the relay's extended swarms
// and stops the replay of stored messages (waiting for its thread); a sign-in follows and keeps alive the
// user's replicated values and, unless the node postpones it, replays the relay's stored messages once on a
// thread of its own.
//
// Threads: the steps and the calls around them on the sign-in and sign-out thread; the replay on
// its own thread; the getters from any thread.
// On failure: a step answers false as its module does; the rest report nothing.
#include "Nubo/core/os/thread.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/contacts_repository.h"
#include "qmx_vyra/src/base/media_prepare.h"
#include "qmx_vyra/src/base/preference_manager.h"
#include "qmx_vyra/src/base/user_storage.h"
#include "qmx_vyra/src/nodes/chat_modules.h"
#include "qmx_vyra/src/nodes/contact_operations.h"
#include "qmx_vyra/src/nodes/node_account_migration.h"
#include "qmx_vyra/src/nodes/node_contacts_gate.h"
#include "qmx_vyra/src/nodes/node_device_sync.h"
#include "qmx_vyra/src/nodes/node_routine.h"
#include "qmx_vyra/src/nodes/node_social_faces.h"
#include "qmx_vyra/src/nodes/node_tunnels_face.h"
#include "qmx_vyra/src/nodes/node_user_data_store.h"
#include "qmx_vyra/src/nodes/user_modules.h"
#include "qmx_vyra/src/replica/peer_tunnels/peer_tunnels_core.h"

namespace osn
{
class LocalUser;
class QuorvelFullNode;

// The preferences' records are the signed-in user's: private slot 2 and public slot 1 (opened
// and sealed with the user's address) of the node's replicated store. Hidden addresses are left
// out of the discovery app's listings.
class NodePreferenceHost final : public PreferenceHost
{
public:
    NodePreferenceHost(QuorvelFullNode& node, LocalUser& user, DiscoveryApp& discovery)
        : _node(node), _user(user), _discovery(discovery)
    {
    }
    int64_t GetNetworkTime() const override;
    bool LoadPrivateRecord(uint32_t slot, std::string& out) override;
    void SavePrivateRecord(uint32_t slot, int64_t time, const void* data, uint32_t size,
                           uint32_t ttl_days) override;
    bool LoadPublicRecord(uint32_t slot, std::string& out) override;
    void SavePublicRecord(uint32_t slot, int64_t time, const void* data, uint32_t size,
                          uint32_t ttl_days) override;
    void DiscoveryHide(const AddressBytes& address) override;
    void DiscoveryUnhide(const AddressBytes& address) override;

private:
    QuorvelFullNode& _node;
    LocalUser& _user;
    DiscoveryApp& _discovery;
};

class NodeUserModules final : public UserModuleList
{
public:
    NodeUserModules(QuorvelFullNode& node, LocalUser& user);
    ~NodeUserModules();
    NodeUserModules(const NodeUserModules&) = delete;
    NodeUserModules& operator=(const NodeUserModules&) = delete;

    UserStorage& GetUserStorage() { return _store; }
    Contacts& GetContacts() { return _contacts; }
    const Contacts& GetContacts() const { return _contacts; }
    ContactsRepository& GetContactsRepository() { return _repository; }
    // The relay's repository: the book's, while the book is open.
    NodeContactsGate& GetContactsGate() { return _gate; }
    UserDataStore& GetDataStore() { return _data_store; }
    ChatModules& GetChatModules() { return _chats; }
    ContactOperations& GetContactOperations() { return _contact_ops; }
    PeerTunnelsCore& GetPeerTunnels() { return _tunnels; }
    MediaPrepareCore& GetMediaPrepare() { return _media; }
    NodeDeviceSync& GetDeviceSync() { return _device_sync; }
    PreferenceManager& GetPreferences() { return _preferences; }
    // The account migration, the node's for its whole life; the routine ticks it.
    NodeAccountMigration& GetAccountMigration() { return _migration; }

    void CancelPendingWork() override;
    void StopDataSync() override;
    bool MediaTasksRemain() override;
    void StartDataSync() override;
    void StartReplay() override;
    void UpdateLocation() override;
    void ReleaseStoreKey(uint8_t slot, const uint8_t key[31]) override;
    void PauseBeforeRetry(uint32_t milliseconds) override;

    // The user's public profile or preferences record changed in the replicated store: the
    // preferences merge the other device's block list or document (saving back what it lacks).
    void OnPublicProfileUpdated() { _preferences.OnPublicProfileUpdated(); }
    void OnPreferencesRecordUpdated() { _preferences.OnDkvsStoreUpdated(true); }

private:
    QuorvelFullNode& _node;
    LocalUser& _user;
    NodeUserDataStore _data_store;
    UserStorage _store;
    Contacts _contacts;
    ContactsRepository _repository;
    NodeContactsGate _gate{_repository};
    PeerTunnelsCore _tunnels;
    NodeTunnelsFace _tunnels_face{_tunnels, _contacts, _media};
    MediaPrepareCore _media;
    NodeDeviceSync _device_sync{_node, _tunnels};
    ChatModules _chats;
    // The seams the node reaches the communities, the feed store and discovery through, set while
    // the feed store is open.
    NodeCommunitiesFace _communities_face{_contacts, _chats.feed};
    NodeFeedsFace _feeds_face{_contacts, _chats.feed};
    NodeDiscoveryFace _discovery_face{_chats.discovery};
    ContactOperations _contact_ops{_node, _user, _contacts, _chats.chats};
    NodePreferenceHost _preference_host;
    PreferenceManager _preferences;
    os::Thread _replay;
    NodeAccountMigration _migration{_node, _user};
    NodeRoutine _routine{*this};

    void _EndReplay();
    void _SetSocialSeams(bool on);
    std::string DownloadDirectory() const;
};
} // namespace osn
