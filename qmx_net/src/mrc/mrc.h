#pragma once
// jxq::MessageRelayCore: the facade of the relay of sealed user messages, one per network service
// core (made at start with the relay's start bit while swarm broadcast runs, deleted at Stop). It
// holds the main relay swarm ('y'), the extended swarms ('Y', mrc_ext_swarms.h), the media store
// when the storage factory supplies one (mrc_media_core.h), the contacts side with its repository
// and contact points, and the 20-byte device id and flag byte that whoever signs a user in writes
// and the message builder copies into every message.
//
// Every message a swarm accepts, replays or takes from the cloud goes to one data receiver; without
// one the core's default handler unseals it for group control, and hands the media offloads of a
// message it cannot read to the media store. Swarms are named by address: null or the main swarm's
// address is the main swarm; any other address is an extended swarm, joined by every operation
// that names it, except Join's refusal, Leave, Active, MessageExists and OnMessageRecv.
//
// The cloud client is reached through jxq::MrcCloudBackup (mrc_cloud_backup.h), set by its owner
// before Init; without one nothing is backed up.
//
// Threads: the receive road (_OnRecvIn...) on the pump's receive threads, several at once, and
// OnTick on the ticking thread; the other operations from their callers' threads. The core adds
// no lock of its own beyond the receiver's: the swarms, stores and the extended set lock for
// themselves. Init and Term run on one owner thread, never while packets are delivered to a relay
// being torn down.
// On failure: Init answers false when the main swarm's stores do not open; without a media store
// the media operations give the answers of their comments; without a repository or a signed-in
// user UpdateContactPoints does nothing.
#include "Nubo/core/os/read_write_mutex.h"
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/api/async_api_handler.h"
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/gdp/gdp_data.h"
#include "qmx_net/src/mrc/hash_value.h"
#include "qmx_net/src/mrc/mrc_api_push.h"
#include "qmx_net/src/mrc/mrc_contacts_control.h"
#include "qmx_net/src/mrc/mrc_ext_swarms.h"
#include "qmx_net/src/mrc/mrc_media_offload.h"
#include "qmx_net/src/mrc/mrc_relay_host.h"
#include "qmx_net/src/mrc/mrc_swarm.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace os
{
class CommandLine;
class ProgressReport;
} // namespace os

namespace jxq
{
class NetworkServiceCore;
class LocalApiResponder;
class MrcCloudBackup;
class MrcMediaRelayCore;
class MrcMessageDisassembler;
struct MrcMediaWorkload;
struct NodeAccessPoints;
struct MrcEnvelope;

class MessageRelayCore : public AsyncApiHandler, private MrcRelayHost
{
public:
    using SwarmRef = MrcExtMessageRelaySwarms::SwarmRef;
    using DataReceiver = std::function<bool(const MrcMessage* message, MrcRecvContext& context)>;

    explicit MessageRelayCore(NetworkServiceCore& core);
    ~MessageRelayCore();
    MessageRelayCore(const MessageRelayCore&) = delete;
    MessageRelayCore& operator=(const MessageRelayCore&) = delete;

    // The main swarm on the slot with the factory's stores; binds 'Y' and 'y', makes the media
    // store when the factory has one. False when the main swarm does not open, or a second time.
    bool Init(uint32_t swarm_id, itfc::StorageFactory* factory, bool delay_media);
    // Harmless when never started and when run again.
    void Term();
    // Ends the threads that send on the core's sockets (the main swarm's background pass), for
    // the core to close them; the relay still receives until Term.
    void StopSending() { _main.StopBackground(); }
    bool IsInitialized() const { return _initialized.load(); }
    void OnTick(uint32_t tick);
    // A status ping from every swarm to its peers.
    void SyncAll();

    // Receives every accepted message from now on; an empty one restores the default handler.
    void SetDataReceiver(DataReceiver receiver);
    void SetCloudBackup(MrcCloudBackup* cloud) { _cloud = cloud; }

    NetworkServiceCore& GetCore() const { return _core; }
    MrcContactsControl& GetContactsControl() { return _contacts; }
    const MrcContactsControl& GetContactsControl() const { return _contacts; }
    MrcContactsRepository* GetContactsRepository() const { return _contacts.GetRepository(); }
    MrcMediaRelayCore* GetMediaCore() const { return _media.load(); }
    MrcMessageRelaySwarm& GetMainSwarm() { return _main; }
    MrcExtMessageRelaySwarms& GetExtendedSwarms() { return _extended; }

    const DhtAddress& GetDeviceId() const { return _device_id; }
    void SetDeviceId(const DhtAddress& id) { _device_id = id; }
    uint8_t GetFlagByte() const override { return _flag_byte; }
    void SetFlagByte(uint8_t flags) { _flag_byte = flags; }

    // Swarm membership.
    // The swarm of the address; an extended one is made (and joined) when missing.
    SwarmRef _GetMrcSwarmRelay(const DhtAddress* swarm);
    // False for the main swarm's address; otherwise whether an extended swarm exists now.
    bool Join(const DhtAddress& swarm);
    bool Leave(const DhtAddress& swarm);
    bool Active(const DhtAddress& swarm);

    // Messages.
    bool Broadcast(const MrcMessage* message, const NetworkAddress* skip, const DhtAddress* swarm = nullptr);
    // The new message's id; 0 when nothing was sent (no swarm, or the swarm refused the envelope).
    uint64_t BroadcastEnvelope(const MrcEnvelope* envelope, int64_t ttl_seconds, bool deliver_locally,
                               const DhtAddress* swarm = nullptr);
    void Replay(int64_t from, int64_t to, MrcRecvContext::SourceType source,
                const DhtAddress* swarm = nullptr);
    void Replay(int64_t from, int64_t to, const ext::fast_set<uint64_t>& points,
                MrcRecvContext::SourceType source, const DhtAddress* swarm = nullptr);
    void StopReplay(const DhtAddress* swarm = nullptr);
    // Whether the swarm's store holds the id; `otherwise` for an address without a swarm.
    bool MessageExists(const DhtAddress* swarm, uint64_t id, bool otherwise);

    // Queries.
    // Unsealed pooled messages (newest first when to < from; app and action filter when not 0) as
    // a JSON array: into an empty text, or into the "[]" it ends with; "[ ]" when none unseals.
    void GetPooled(const DhtAddress* swarm, int64_t from, int64_t to, uint16_t app, uint16_t action,
                   uint16_t count, rt::String& text);
    // The same messages as a series of replies, closed by an empty object.
    void GetPooled(const DhtAddress* swarm, int64_t from, int64_t to, uint16_t app, uint16_t action,
                   uint16_t count, LocalApiResponder* responder);
    int64_t GetMissingTime(int64_t time, const DhtAddress* swarm = nullptr);
    // Local wall ms of the last status or message from a peer; 0 without a swarm.
    int64_t GetLastRecvLocalTime(const DhtAddress* swarm = nullptr);
    // Local wall ms of the main swarm's last push from a peer.
    int64_t LastMessageRecvTM() const { return _main.GetLastMessageTime(); }
    bool GetWorkload(MrcWorkload& out, const DhtAddress* swarm = nullptr);
    // The core's network time in ms.
    int64_t GetTime() const;
    // This node's access points within `limit` bytes, as the core reports them for swarm 1.
    bool GetAccessPoints(NodeAccessPoints& out, uint32_t limit) const;
    // With a repository that has a signed-in user: the contact points at the network time.
    void UpdateContactPoints(bool full);

    // Media, forwarded to the media store; the answer without one follows each.
    bool IsMediaCoreDelayed() const; // false
    void ResumeMediaCore();          // nothing
    bool SaveMedia(uint8_t content_type, const GdpData& data, MrcMediaOffloadItem& out,
                   const DhtAddress* swarms, uint32_t swarm_count);                             // false
    GdpData LoadMedia(const HashValue& hash, const GdpAsyncDataFetch* fetch, uint8_t priority); // empty
    bool LoadMediaOffloaded(const HashValue& hash, MrcMediaOffloadItem& out);                   // false
    void Retrieve(const HashValue& hash, uint8_t priority);                                     // nothing
    bool LoadEncryptedMedia(const HashValue& hash, std::string& out);                           // false
    int GetMediaAvailability(const HashValue& hash);                                            // -2
    void CancelPendingLoads();                                                                  // nothing
    bool ExportMedia(const HashValue& hash, const char* path, rt::String* chosen);              // false
    bool RetainMedia(const HashValue& hash, uint32_t days, MrcMediaOffloadItem& out);           // false
    MrcMediaWorkload GetMediaWorkload();                                                        // zeros
    void CleanUnusefulData(os::ProgressReport& report);                                         // nothing
    // The offloads of an envelope this node cannot read, to the media store without keys.
    void DiscoverOffloadsMediaFromAnonymousMessage(const MrcEnvelope* envelope, const DhtAddress* swarm);

    // The local API's modules "social" (signin, add_user, remove_user) and "msg" (receive_push,
    // get_pooled, the media state and loads, text, media), and the console word "msg" (list,
    // reload, workload, cloud_upload, cloud_download, cbor_status); mrc_api*.cpp, mrc_console.cpp.
    using ApiMessagePushSelect = MrcApiMessagePushSelect;
    bool OnApiInvoke(const rt::String_Ref& action, const rt::String_Ref& arguments,
                     LocalApiResponder* responder) override;
    bool _OnCommand(const os::CommandLine& command, rt::String& out);
    // With null or a non-zero address, that swarm's workload object; with the zero address an
    // array of every extended swarm's and, last, the main swarm's, each with its "dht_address".
    void GetWorkload(rt::String& text, const DhtAddress* swarm);
    // A message the default handler unsealed, to the push selectors that follow it.
    void _ApiMessageReceived(const MrcMessageDisassembler& message, const MrcRecvContext& context);
    const MrcApiPushSelects& GetApiPushSelects() const { return _push_selects; }

    // The receive road.
    void _OnRecvInMainSwarm(const void* packet, uint32_t length, const PacketRecvContext& context);
    void _OnRecvInExtendedSwarm(const void* packet, uint32_t length, const PacketRecvContext& context);
    bool _OnMsgRecv(const MrcMessage* message, MrcRecvContext& context);
    bool _OnMsgDefault(const MrcMessage* message, MrcRecvContext& context);
    // The JSON object of an unsealed message.
    void _ApiMessageJsonify(const MrcMessageDisassembler& message, const MrcRecvContext& context,
                            rt::String& out) const;

private:
    NetworkServiceCore& _core;
    mutable os::ReadWriteMutex _receiver_lock;
    std::shared_ptr<const DataReceiver> _receiver;
    std::atomic<MrcMediaRelayCore*> _media{nullptr};
    MrcContactsControl _contacts;
    MrcMessageRelaySwarm _main;
    MrcExtMessageRelaySwarms _extended;
    MrcCloudBackup* _cloud = nullptr;
    DhtAddress _device_id = {};
    uint8_t _flag_byte = 0;
    itfc::StorageFactory* _factory = nullptr;
    std::atomic<bool> _initialized{false};
    bool _bound = false; // 'y' and 'Y' point here
    MrcApiPushSelects _push_selects;
    std::mutex _api_contacts_lock;
    MrcContactsRepository* _api_contacts = nullptr; // made by "signin" when no repository is set

    // The host of the swarms.
    bool IsBridgeMode() const override;
    std::string GetCloudRootUrl() const override;
    void Enqueue(const DhtAddress& swarm, const uint8_t* message, uint32_t length) override;

    // The main swarm, or the extended swarm of the address when one exists.
    SwarmRef _ExistingSwarm(const DhtAddress* swarm);
    bool _IsMain(const DhtAddress* swarm) const { return !swarm || *swarm == _main.GetAddress(); }
    void _CreateMediaCore(uint32_t swarm_id, itfc::StorageFactory* factory, bool delay_media);
    void _RegisterApi(bool on);
    // The local API's parts.
    bool _ApiInvokeSocial(const rt::String_Ref& action, const rt::String_Ref& arguments,
                          LocalApiResponder* responder);
    bool _ApiInvokeMsg(const rt::String_Ref& action, const rt::String_Ref& arguments,
                       LocalApiResponder* responder);
    bool _ApiInvokeMedia(const rt::String_Ref& action, const rt::String_Ref& arguments,
                         LocalApiResponder* responder);
    MrcContactsRepository* _ApiContacts();
    void _ApiSignIn(const rt::String_Ref& arguments, LocalApiResponder* responder);
    void _ApiUser(bool add, const rt::String_Ref& arguments, LocalApiResponder* responder);
    void _ApiReceivePush(const rt::String_Ref& arguments, LocalApiResponder* responder);
    void _ApiGetPooled(const rt::String_Ref& arguments, LocalApiResponder* responder);
    void _ApiSend(bool media, const rt::String_Ref& arguments, LocalApiResponder* responder);
    void _ApiMediaState(bool track, const rt::String_Ref& arguments, LocalApiResponder* responder);
    void _ApiGetMedia(const rt::String_Ref& arguments, LocalApiResponder* responder);
    // Unseals each pooled message selected and hands it on.
    void _ForEachPooled(const DhtAddress* swarm, int64_t from, int64_t to, uint16_t app, uint16_t action,
                        uint16_t count, const std::function<void(const rt::String&)>& json);
};
} // namespace jxq
