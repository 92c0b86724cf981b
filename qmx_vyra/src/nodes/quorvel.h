#pragma once
// osn::QuorvelFullNode: the one social node of the process. It starts and stops the node-wide
// services over the network core (QuorvelCore), raises events to the pages (PushEvent) and turns
// the network library's events into them (OnCoreEventNotify), keeps the transfer-busy bits behind
// the hibernation event, follows the system-alert account's records and the signed-in user's,
// and is the SocialNode that the contact book and the apps reach it through.
//
// It signs users in and out (UserSessions over the keychain, the local user and the user's
// modules, node_user_modules.h); the user's side of SocialNode answers for the signed-in user, and
// as nobody while none is. The contact book is the relay's contact repository from Init to Term,
// behind a gate that is open only while the book is (node_contacts_gate.h), so the relay reaches
// no book that is starting or stopping. Term signs the user out first.
//
// The node is the relay's data receiver from Init to Term. Until it is ready (a signed-in user has
// finished its start-up) and has a receive road (node_receive_road.h), an envelope only has its
// media offloads looked for. Over a core that runs a relay, Init gives the node its own road
// (receive_road.h), which handles the system application as handler 0, and the messaging side the
// assembler and disassembler use (node_messaging.h).
//
// The account migration joins the node with the part that builds it; the user's other modules
// are in node_user_modules.h.
//
// Threads: Init and Term on the starting thread (under g_CoreCS); sign-in and sign-out on one
// thread at a time (the C interface fences user calls out of a sign-out); PushEvent, the core
// events, the user's side of SocialNode and the getters from any thread; _OnTick on the core's
// ticking thread. Events are delivered on the thread that raises them.
// On failure: Init answers false after stopping what it had started.
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/mrc/mrc_contacts_control.h"
#include "qmx_net/src/mrc/mrc_media_offload.h"
#include "qmx_net/src/mrc/mrc_message.h"
#include "qmx_net/src/netsvc_events.h"
#include "qmx_vyra/src/apps/app_node.h"
#include "qmx_vyra/src/base/credential_keychain.h"
#include "qmx_vyra/src/base/social_node.h"
#include "qmx_vyra/src/base/user_storage.h"
#include "qmx_vyra/src/nodes/local_user.h"
#include "qmx_vyra/src/nodes/local_user_host.h"
#include "qmx_vyra/src/nodes/node_discovery.h"
#include "qmx_vyra/src/nodes/node_feeds.h"
#include "qmx_vyra/src/nodes/node_large_files.h"
#include "qmx_vyra/src/nodes/node_messaging.h"
#include "qmx_vyra/src/nodes/node_network_switches.h"
#include "qmx_vyra/src/nodes/node_peer_tunnels.h"
#include "qmx_vyra/src/nodes/node_receive_road.h"
#include "qmx_vyra/src/nodes/node_routine_services.h"
#include "qmx_vyra/src/nodes/node_update_check.h"
#include "qmx_vyra/src/nodes/node_user_modules.h"
#include "qmx_vyra/src/nodes/quorvel_core.h"
#include "qmx_vyra/src/nodes/quorvel_events.h"
#include "qmx_vyra/src/nodes/receive_road.h"
#include "qmx_vyra/src/nodes/user_sessions.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct osn_async_data_fetch;
struct osn_upgrade_info;

namespace os
{
class CommandLine;
class ProgressReport;
} // namespace os

namespace osn
{
class AccountMigration;
class MessageAssembler;
struct Contact;
class UserDevices;

class QuorvelFullNode final : public jxq::CoreEventSink,
                              public QuorvelCore,
                              public SocialNode,
                              public ReplicatedStoreListener,
                              public AppNode,
                              private LocalUserHost
{
public:
    // The transfers that keep the machine from hibernating.
    enum BusyFlag : uint32_t
    {
        BUSY_MULTILINK = 1,
        BUSY_GOSSIP_PRIORITY = 2,
    };
    // The handler of one application id; the object is the module it is called on.
    struct MessageHandler
    {
        bool (*call)(void* object, osn_contact sender, const osn_message* message) = nullptr;
        void* object = nullptr;
    };
    static constexpr uint32_t APPLICATION_COUNT = 5;

    // The keychain's folder holds the key that seals the users' credential files.
    QuorvelFullNode(jxq::NetworkServiceCore& core, QuorvelEvents& events,
                    const std::string& keychain_folder = CredentialKeychain::DefaultFolder());
    ~QuorvelFullNode();

    bool Init(const jxq::DhtAddress& global_swarm, const rt::String_Ref& data_dir,
              const rt::String_Ref& cache_dir, const rt::String_Ref& download_dir, uint32_t swarm_size,
              uint32_t modules);
    void Term();
    void InitPostponedModules();

    // Events.
    void PushEvent(osn_event event, const void* param);
    void OnCoreEventNotify(uint32_t module, uint32_t event, const char* json, uint32_t length) override;
    // Raises osne_event_hibernation_ready on the edges: null when the first bit is set, 1 when the
    // last one clears.
    void _SetCoreTransferBusyFlag(BusyFlag bit, bool set);
    uint32_t GetBusyFlags() const { return _busy.load(); }

    // The replicated store: follow a record; its changes come to OnReplicatedValueUpdated.
    void DkvsTrackValueUpdate(uint32_t slot, const jxq::PublicKey& key);
    void OnReplicatedValueUpdated(const jxq::PublicKey& key, uint32_t slot) override;
    // The "global_swarm_address" of an update manifest; false when absent or no address.
    static bool GetGlobalSwarmAddressFromUpgradeJson(const rt::String_Ref& manifest, jxq::DhtAddress& out);
    // The update check (quorvel_update.cpp): at start-up (from Init) and then from the minute
    // tick at most every 6 hours, the update thread fetches the signed manifest; a verified one is
    // kept in the cache folder, judged, and may raise osne_event_critical_upgrade and
    // osne_event_global_swarm_changed. The judgement halts the network core when the client is
    // below the minimum or deprecated; its texts belong to the judging thread.
    void _CheckBackupVersionUpdate(bool at_startup);
    osn_upgrade_info CheckVersionUpgradeJson(const rt::String_Ref& manifest) const;
    NodeUpdateCheck& GetUpdateCheck() { return _update_check; }

    // The receive road: every message the relay accepts, and the envelope inside it.
    bool _OnDataRecv(const jxq::MrcMessage& message, jxq::MrcRecvContext& context);
    bool _OnEnvelopeRecv(const jxq::MrcEnvelope& envelope, jxq::MrcRecvContext& context);
    // From the end of a sign-in's start-up to the start of its sign-out.
    bool IsReady() const
    {
        const UserSessions* sessions = _sessions.get();
        return sessions && sessions->IsUserReady();
    }
    // The road of a ready node, null for none; set while the node is not ready, and it outlives
    // the node's Term. Init sets the node's own road when none is set.
    void SetReceiveRoad(NodeReceiveRoad* road) { _receive_road.store(road); }
    // The user's peer tunnels, null until they join the node; set while the node is not ready.
    void SetPeerTunnels(NodePeerTunnels* tunnels) { _peer_tunnels.store(tunnels); }
    NodePeerTunnels* GetPeerTunnels() const { return _peer_tunnels.load(); }
    // The file service large files go through, null until the tunnels join the node.
    void SetLargeFiles(NodeLargeFiles* files) { _large_files.store(files); }
    NodeLargeFiles* GetLargeFiles() const { return _large_files.load(); }
    // The handler of an application id, for the modules that join later; set before a sign-in.
    void SetMessageHandler(uint32_t application, MessageHandler handler) { _handlers[application] = handler; }
    MessagingNode* GetMessagingNode() override { return _messaging.get(); }
    // The relay's removal of a contact: the contact goes with its chats, feed history, tunnels and
    // offered files, as osn_contact_remove with erasing does.
    void ContactRemove(osn_contact handle) override { _modules.GetContactOperations().Remove(handle, false); }

    // The discovery application, null until it joins the node; set before a sign-in.
    void SetDiscovery(NodeDiscovery* discovery) { _discovery.store(discovery); }
    NodeDiscovery* GetDiscovery() const { return _discovery.load(); }

    // Sending (quorvel_send.cpp): the sum of the sends made (1 each that the relay took), -1 for a
    // variant type outside 1 to 10, 0 when nothing was sent. A community recipient gets a message
    // of its own in its swarm, and is announced; the other recipients share one message. The
    // discovery contact (2) is a recipient only of discovery messages: met in another
    // application, the call ends with 0.
    // The context is the caller's, handed on with a large file's preparation.
    int32_t MessageSendVariant(const osn_contact* recipients, uint32_t count, osn_scenario scenario,
                               uint16_t action, int32_t ttl, const osn_variant& variant,
                               void* context = nullptr);
    // Joins the swarm when one is given; true when the relay took the envelope.
    bool MessageSendEnvelopeInSwarm(const jxq::MrcEnvelope& envelope, int64_t ttl, bool local,
                                    const jxq::DhtAddress* swarm, bool main_swarm);
    bool __MessageSendEnvelope(const jxq::MrcEnvelope& envelope, int64_t ttl, bool local);
    // Stores one body in the relay's media store for the swarms of these recipients: their
    // communities' alone when every one is a community, none silent and each swarm mature, else the
    // default swarm too. False when the store refuses it.
    bool MediaOffloadedSave(uint8_t mime, const osn_cdata& body, const osn_contact* recipients,
                            uint32_t count, jxq::MrcMediaOffloadItem& out);

    // Passes a stored chat message on (quorvel_forward.cpp): without its quote, with this countdown
    // (only for one recipient); 1 when it went out, 0 otherwise (no recipient, not found, a large file, media
    // no longer held, a refused composition or broadcast). A message without media takes the send road of
    // MessageSendVariant.
    int32_t MessageForward(osn_contact chat, int64_t timestamp, uint32_t checksum,
                           const osn_contact* recipients, uint32_t count, int32_t countdown);
    // The feed application, null until it joins the node; set before a sign-in.
    void SetFeeds(NodeFeeds* feeds) { _feeds.store(feeds); }
    NodeFeeds* GetFeeds() const { return _feeds.load(); }
    // Re-posts a stored feed post to the target with a comment (quorvel_forward.cpp): 1 when it
    // went out, 0 for a post not found or not complex, JSON that does not parse (logged), media no
    // longer held, or a refused composition or broadcast.
    int32_t FeedForward(osn_contact feed, int64_t timestamp, uint32_t checksum, osn_contact target,
                        const osn_cstr* comment);

    // Communities (quorvel_communities.cpp): silent after 7,199,999 ms without a message; a swarm
    // is mature once joined with more than 3 peers; the swarm of a community, null for others.
    bool IsCommunitySilent(osn_contact community) const;
    bool IsCommunitySwarmMature(const jxq::DhtAddress& swarm) const;
    bool IsCommunitySwarmMature(osn_contact community) const;
    jxq::DhtAddress* ContactSwarm(osn_contact contact, jxq::DhtAddress& out) const;

    void SetMessageCallback(osn_message_callback callback, void* context);
    osn_geolocation GetLocation() const { return _location.load(); }
    void SetLocale(osn_locale locale) { _locale.store(locale); }
    // The signed-in user's social flags as the own record last gave them (0 from each sign-in on);
    // they gate actions 0x2003 to 0x2005.
    osn_social_flag GetUserSocialFlag() const { return _social_flag.load(); }
    int64_t GetStartTime() const { return _start_time.load(); }
    const rt::String& GetDataDirectory() const { return _data_dir; }
    const rt::String& GetCacheDirectory() const { return _cache_dir; }
    const rt::String& GetDownloadDirectory() const { return _download_dir; }
    const MessageHandler& GetMessageHandler(uint32_t application) const { return _handlers[application]; }
    bool IsUserSignedIn() const
    {
        const UserSessions* sessions = _sessions.get();
        return sessions && sessions->GetUserNumber() != -1;
    }
    // The users' sessions exist from the first Init on.
    UserSessions& GetUserSessions() { return *_sessions; }
    LocalUser& GetLocalUser() { return _user; }
    NodeUserModules& GetUserModules() { return _modules; }
    Contacts& GetContacts() override { return _modules.GetContacts(); }
    // The node's place from the core's external address.
    void _UpdateLocationFromExternalAddress();

    // The signed-in user's profile, avatar, link and views (quorvel_user_profile.cpp). A user's
    // avatar that cannot be read is the signed-in user's identicon, or empty with nobody signed
    // in; a profile whose name is over 64 bytes is refused whole.
    std::string UserGetAvatar(int index) const;
    bool UserSetAvatar(const rt::String_Ref& image, bool local_only);
    bool UserSetProfile(const rt::String_Ref& profile);
    bool UserCreateLink(rt::String& out, uint32_t flags);
    // View -3 is the current view.
    void SocialViewPopulate(osn_view view, std::vector<osn_contact>& out);
    void SocialViewBind(osn_view view, osn_contact contact, bool on);
    bool SocialViewHas(osn_view view, osn_contact contact);

    // Records of the replicated store for the C calls (quorvel_record_loads.cpp).
    osn_cdata LoadPublicDataFromDkvs(int slot, const Contact& contact, const osn_async_data_fetch* fetch);
    osn_cdata LoadPublicDataFromDkvsWithSecret(int slot, const jxq::PublicKey& key, const uint8_t secret[32],
                                               const osn_async_data_fetch* fetch);
    osn_cdata LoadPrivateDataFromDkvs(int slot, const jxq::ED_PrivateKey& key,
                                      const osn_async_data_fetch* fetch);

    // The account-migration and device services, null until they are given.
    void SetAccountMigration(AccountMigration* migration) { _migration.store(migration); }
    AccountMigration* GetAccountMigration() const { return _migration.load(); }
    void SetUserDevices(UserDevices* devices) { _devices.store(devices); }
    UserDevices* GetUserDevices() const { return _devices.load(); }

    // AppNode, what the apps take from the node (quorvel_apps.cpp). The dispatch hands a message
    // to the handler of its application id and, when that takes it, to the pages' callback; a
    // revocation goes on only when its quote names the sender as the author.
    // osn_message_send_variant is MessageSendVariant.
    bool IsInCurrentView(const ContactBase* record) const override;
    bool ContentMentions(const osn_content& content, const ContactAddress* address) const override;
    int osn_message_send_variant(const osn_contact* recipients, uint32_t count, osn_scenario scenario,
                                 uint16_t action, uint32_t argument, const osn_variant& variant,
                                 const void* extra) override;
    void _OnMessageRecv(osn_contact chat, const osn_message* message, bool in_view) override;
    void RunOneShot(std::function<void()> job) override;

    // SocialNode, the node's side.
    jxq::NetworkServiceCore* GetNetworkCore() override { return &QuorvelCore::GetNetworkCore(); }
    int64_t GetNetworkTime() const override;
    int64_t GetWallClockTime() const override;
    UserStorage& GetUserStorage() override { return _modules.GetUserStorage(); }
    // The relay's contact points, when the core runs a relay.
    void UpdateContactPoints(bool force) override;
    jxq::MrcContactsControl& GetContactsControl() override;
    uint8_t GetDeviceModel() const override;
    void PushNodeEvent(osn_event event, const void* param) override { PushEvent(event, param); }
    // SocialNode, the user's side: the signed-in user's, nobody's while none is.
    const ContactAddress& GetMyAddress() const override { return _user.GetMyAddress(); }
    const jxq::PublicKey& GetDataKey(DataKeyRole role) const override { return _user.GetDataKey(role); }
    rt::String_Ref GetUserName() const override { return _user.GetUserName(); }
    bool UserSetName(const rt::String_Ref& name) override { return _user.UserSetName(name); }
    bool SetupPeerCryptography(const ContactAddress& address, uint8_t secret[32],
                               jxq::EC_Cryptography& box) const override
    {
        return _user.SetupPeerCryptography(address, secret, box);
    }
    bool SetupPeerMutual(const ContactAddress& address, uint8_t secret[32]) const override
    {
        return _user.SetupPeerMutual(address, secret);
    }
    bool SetupCommunityMutual(const ContactAddress& address, uint8_t secret[32]) const override
    {
        return _user.SetupCommunityMutual(address, secret);
    }
    bool DeriveCipherSecret(const rt::String_Ref& label, uint8_t out[32]) const override
    {
        return _user.DeriveCipherSecret(label, out);
    }
    uint32_t SerializeViewsForContactDatabase(std::string& out) const override;
    bool MergeSocialViewsFromContactDatabase(const uint8_t* records, uint32_t count) override;
    void SavePrivateRecord(uint32_t slot, int64_t time, const void* data, uint32_t size,
                           uint32_t ttl_days) override;
    bool LoadPrivateRecord(uint32_t slot, std::string& out) override;
    bool SignAsUser(uint8_t signature[64], const void* data, uint32_t length) const override
    {
        return _user.Sign(data, length, signature);
    }
    bool OpenSealedToUser(const void* data, uint32_t length, uint8_t* out) const override
    {
        return _user.OpenSealed(data, length, out);
    }
    bool RevealRootSeed(jxq::MrcRootSecretSeed& out) const override { return _user.RevealRootSeed(out); }
    // The built-in accounts' and the user's own public records (quorvel_public_records.cpp).
    bool LoadPublicRecord(uint32_t slot, const jxq::PublicKey& data_key, const uint8_t secret[32],
                          std::string& out, int64_t* time) override;
    bool LoadShadowedRecord(uint32_t slot, const jxq::PublicKey& data_key, const uint8_t shadow[32],
                            std::string& out, int64_t* time) override;
    void SaveMyPublicRecord(uint32_t slot, int64_t time, const void* data, uint32_t size,
                            uint32_t ttl_days) override;
    bool LoadMyLegacyPublicRecord(uint32_t slot, std::string& out) override;
    void PreloadPublicRecords(const jxq::PublicKey& data_key) override;
    void SetUserSocialFlag(osn_social_flag flag) override { _social_flag.store(flag); }
    // The node's locale, or the process's while the node's is 0.
    osn_locale GetLocale() const override;
    void SaveCommunityLink(osn_contact community) override
    {
        (void)_modules.GetChatModules().feed.SaveLink(community, rt::String_Ref());
    }
    // The records of communities and of the system-alert account, through the replicated store
    // (quorvel_record_loads.cpp); nothing without one.
    bool FetchPublicRecord(uint32_t slot, const jxq::PublicKey& data_key, const uint8_t secret[32],
                           std::string& out, const osn_async_data_fetch* fetch) override;
    void SavePublicRecord(uint32_t slot, const jxq::ED_PrivateKey& key, int64_t time, const void* data,
                          uint32_t size, const uint8_t secret[32], uint32_t ttl_days) override;
    void KeepRecordAlive(uint32_t slot, const jxq::PublicKey& data_key, bool on) override;

    // The routine (quorvel_tick.cpp). The tick does the work a wake-up deferred (at most once per
    // 30 s of wall-clock time), each minute the update check, the push configuration, the
    // discovery app's cloud configuration and the place, each second the book's and the routine
    // services' ticks, then the core side's. SysAwaken runs on a C-call thread.
    void _OnTick(uint32_t tick, int64_t network_time);
    void SysAwaken();
    void _SysAwakenWork();
    // Sends the user's own push configuration: forced, or when the last was 20 hours ago; only
    // while a user is signed in.
    void UpdatePushConfig(bool force);
    void SetRoutineServices(NodeRoutineServices* services) { _routine.store(services); }
    // Removes the place caches, then has the core drop what it no longer needs and compact the
    // node's stores (quorvel_recycle.cpp).
    void RecycleStorage(os::ProgressReport& report);
    // The diagnostic report: the network core's state, the book's, the workload and the message
    // flows of the joined communities (quorvel_report.cpp).
    void GetCoreReport(rt::String& out);

    // The device's push token and its network switches, as the device calls set them. The
    // switches reach the relay's cloud backup and the replicated store; the gossip layer's words
    // are kept here for the gossip module to take.
    void SetPushIdentifier(const uint8_t* token, uint32_t length);
    std::string GetPushIdentifier() const;
    void ApplyNetworkSwitches(const NetworkSwitches& switches);
    void SetGossipSwitchWords(const uint8_t words[3][4]);
    NetworkSwitches GetNetworkSwitches() const;
    // The console words of "osn".
    bool _OnCommand(const os::CommandLine& cmd, rt::String& out);

private:
    QuorvelEvents& _events;
    std::atomic<int64_t> _start_time{0};
    std::atomic<uint32_t> _busy{0}; // BusyFlag bits, changed under _node_lock
    os::CriticalSection _node_lock;
    std::atomic<osn_geolocation> _location{1};
    std::atomic<osn_locale> _locale{0};
    std::atomic<osn_social_flag> _social_flag{0};
    MessageHandler _handlers[APPLICATION_COUNT];
    std::atomic<bool> _awaken_pending{false};
    std::atomic<int64_t> _last_awaken{0};
    std::atomic<NodeRoutineServices*> _routine{nullptr};
    mutable os::CriticalSection _device_lock; // the push token and the switches
    std::string _push_identifier;
    NetworkSwitches _switches;
    os::CriticalSection _message_callback_lock;
    osn_message_callback _message_callback = nullptr;
    void* _message_context = nullptr;
    rt::String _download_dir, _data_dir, _cache_dir;
    std::atomic<NodeReceiveRoad*> _receive_road{nullptr};
    std::atomic<NodePeerTunnels*> _peer_tunnels{nullptr};
    std::atomic<NodeLargeFiles*> _large_files{nullptr};
    std::atomic<NodeDiscovery*> _discovery{nullptr};
    std::atomic<NodeFeeds*> _feeds{nullptr};
    // Made by the first Init over a relay; they live as long as the node, as relay threads may
    // still be inside the road when Term returns.
    std::unique_ptr<NodeMessaging> _messaging;
    std::unique_ptr<ReceiveRoad> _own_road;
    // The contacts side of a core that runs no relay: nobody reads its points.
    jxq::MrcContactsControl _no_relay_contacts;
    CredentialKeychain _keychain;
    LocalUser _user;
    NodeUserModules _modules;
    std::unique_ptr<UserSessions> _sessions;
    std::atomic<AccountMigration*> _migration{nullptr};
    std::atomic<UserDevices*> _devices{nullptr};
    bool _subscribed = false;
    NodeUpdateCheck _update_check; // its thread uses the node: Term ends it first

    void _NetworkChanged();
    void _StartUpdateThread();
    void _OnVerifiedManifest(const std::string& manifest);
    void _MakeOwnRoad(jxq::MessageRelayCore& relay);
    // Retains the bodies again for 2 days and adds them to the writer; false when one is gone.
    bool _RetainBodies(const osn_hash* hashes, uint32_t count, MessageAssembler& writer);
    // The address a stored message names its sender by; false for a sender the book lacks.
    bool _SenderAddress(const osn_message& message, ContactAddress& out) const;
    // The user's records in the replicated store (LocalUserHost).
    void RaiseEvent(osn_event event) override { PushEvent(event, nullptr); }
    void OnContactDatabaseModified(bool replicated_now) override;
    bool LoadOwnProfile(const jxq::PublicKey& public_data_key, std::string& out) override;
    bool LoadOwnContactImage(const jxq::PublicKey& private_info_key, std::string& out) override;
};
} // namespace osn
