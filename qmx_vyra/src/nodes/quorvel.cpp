/*
 * Brings the node up over the network core and takes it down again, and routes relay traffic, time
 * and contact-point requests between the two. Init builds the user sessions and starts the core
 * side before hooking the node into the relay, the local API, the tick and the core events. Term
 * signs the user out while the core still runs, then removes those hooks and stops the core side
 * last. In between, an envelope enters by the relay's data receiver and goes to the receive road
 * only while the node is ready.
 */
#include "qmx_vyra/src/nodes/quorvel.h"

#include "Nubo/core/os/file.h"
#include "Nubo/core/rt/json_reader.h"
#include "qmx_net/src/api/local_api.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/resource_dirs.h"

namespace osn
{
namespace
{
constexpr uint32_t SIGN_OUT_RETRY_MS = 100;

// The directory made absolute, without one trailing separator.
rt::String AbsoluteDirectory(const rt::String_Ref& dir)
{
    // The length test keeps a lone "/" as the root: "/data/" becomes "/data", and "/" stays "/".
    rt::String_Ref cut = dir;
    if(cut.GetLength() > 1 && (cut.Last() == '/' || cut.Last() == '\\'))
        cut = rt::String_Ref(cut.Begin(), cut.GetLength() - 1);
    rt::String absolute;
    // Only a pointer is passed on, so the shortened range is copied first; the original text would
    // still run on into the separator.
    os::File::ResolveRelativePath(rt::String(cut).Begin(), absolute);
    return absolute;
}
} // namespace

QuorvelFullNode::QuorvelFullNode(jxq::NetworkServiceCore& core, QuorvelEvents& events,
                                 const std::string& keychain_folder)
    : QuorvelCore(core), _events(events), _keychain(rt::String_Ref(keychain_folder)), _user(*this, _keychain),
      _modules(*this, _user)
{
    // Handlers are filled before any Init; the entry for application 0 is set later, in
    // _MakeOwnRoad.
    _modules.GetChatModules().FillHandlers(_handlers);
    SetAccountMigration(&_modules.GetAccountMigration().Get());
}

QuorvelFullNode::~QuorvelFullNode() { Term(); }

bool QuorvelFullNode::Init(const jxq::DhtAddress& global_swarm, const rt::String_Ref& data_dir,
                           const rt::String_Ref& cache_dir, const rt::String_Ref& download_dir,
                           uint32_t swarm_size, uint32_t modules)
{
    _start_time.store(GetWallClockTime());
    _last_awaken.store(_start_time.load());
    _awaken_pending.store(false);
    _data_dir = AbsoluteDirectory(data_dir);
    _download_dir = AbsoluteDirectory(download_dir);
    _cache_dir = AbsoluteDirectory(cache_dir);
    (void)os::File::CreateDirectories(_data_dir.Begin(), false);
    (void)os::File::CreateDirectories(_cache_dir.Begin(), false);
    // LocalUserHost is a private base, so the conversion has to be made here, inside a member;
    // make_unique could not make it from the node itself.
    LocalUserHost& host = *this;
    _sessions = std::make_unique<UserSessions>(_user, _modules, host, _keychain,
                                               std::string(_data_dir.Begin(), _data_dir.GetLength()),
                                               std::string(_cache_dir.Begin(), _cache_dir.GetLength()));
    // A failure here leaves before any hook is installed and with _subscribed still false, so Term
    // skips the unhooking.
    if(!QuorvelCore::Init(global_swarm, _data_dir, _cache_dir, _details::resource_compact_dir, swarm_size,
                          modules))
        return false;
    jxq::NetworkServiceCore& core = QuorvelCore::GetNetworkCore();
    if(jxq::MessageRelayCore* relay = core.GetMessageRelay())
    {
        // The road is in place before the relay gets its receiver, so the first message delivered
        // can already find it.
        _MakeOwnRoad(*relay);
        relay->SetDataReceiver([this](const jxq::MrcMessage* message, jxq::MrcRecvContext& context)
                               { return _OnDataRecv(*message, context); });
        relay->GetContactsControl().SetRepository(&_modules.GetContactsGate());
    }
    if(jxq::LocalApi* api = core.GetLocalApi())
        api->GetCommandHandler().SetExtension("osn", this, &QuorvelFullNode::_OnCommand);
    // The start-up check comes before the first tick, whose minute duties check again.
    _update_check.Open();
    _CheckBackupVersionUpdate(true);
    core.SetOnTickCallback(this, &QuorvelFullNode::_OnTick);
    jxq::CoreEvents::Get().Subscribe(this);
    // Stands for all the hooks above, not the event subscription alone: Term removes the tick
    // callback, the "osn" extension and the relay's receiver and repository only when this is set.
    _subscribed = true;
    return true;
}

void QuorvelFullNode::_MakeOwnRoad(jxq::MessageRelayCore& relay)
{
    // A later Init finds these objects and keeps them.
    if(!_messaging)
    {
        _messaging = std::make_unique<NodeMessaging>(*this, relay);
        _own_road = std::make_unique<ReceiveRoad>(*this, *_messaging);
        _handlers[0] = {&ReceiveRoad::OnSysMessage, _own_road.get()};
    }
    // The exchange succeeds only on a null road, so one given earlier through SetReceiveRoad
    // stays. A failed exchange writes the current road into its first argument, hence the local
    // variable.
    NodeReceiveRoad* none = nullptr;
    _receive_road.compare_exchange_strong(none, _own_road.get());
}

void QuorvelFullNode::Term()
{
    // The destructor calls Term again after an explicit one. The part under _subscribed runs once
    // per completed Init, but the other calls here are repeated and have to bear it.
    _update_check.Term();
    if(_subscribed)
        jxq::CoreEvents::Get().Unsubscribe(this);
    SetMessageCallback(nullptr, nullptr);
    // Either a signed-in user or keys still held calls for a logout. A refused logout is tried
    // again after a 100 ms pause, without a limit, so three refusals add about 300 ms and Term
    // does not go on until one succeeds.
    if(IsUserSignedIn() || _user.HasKeys())
        while(!_sessions->UserLogout(true))
            _modules.PauseBeforeRetry(SIGN_OUT_RETRY_MS);
    if(_subscribed)
    {
        jxq::NetworkServiceCore& core = QuorvelCore::GetNetworkCore();
        core.UnsetOnTickCallback(this);
        if(jxq::LocalApi* api = core.GetLocalApi())
            api->GetCommandHandler().RemoveExtension("osn");
        if(jxq::MessageRelayCore* relay = core.GetMessageRelay())
        {
            // New messages are cut off before the contacts control ends, and the repository is
            // detached after that.
            relay->SetDataReceiver({});
            relay->GetContactsControl().Term();
            relay->GetContactsControl().SetRepository(nullptr);
        }
        _subscribed = false;
    }
    _modules.GetAccountMigration().Term();
    QuorvelCore::Term();
}

void QuorvelFullNode::InitPostponedModules()
{
    QuorvelCore::InitPostponedModules();
    // The module bit is taken first, so it is asked for even when nobody is signed in; the replay
    // itself needs both.
    if(_TakeModuleBit(MODULE_REPLAY_POSTPONED) && IsUserSignedIn())
        _ReplayMessagesOnSignIn();
}

bool QuorvelFullNode::_OnDataRecv(const jxq::MrcMessage& message, jxq::MrcRecvContext& context)
{
    return _OnEnvelopeRecv(*message.GetEnvelope(), context);
}

bool QuorvelFullNode::_OnEnvelopeRecv(const jxq::MrcEnvelope& envelope, jxq::MrcRecvContext& context)
{
    // Loaded once, so the road tested for null is the one called, even if SetReceiveRoad changes
    // it meanwhile.
    NodeReceiveRoad* road = _receive_road.load();
    if(IsReady() && road)
        return road->OnEnvelopeRecv(envelope, context);
    if(jxq::MessageRelayCore* relay = QuorvelCore::GetNetworkCore().GetMessageRelay())
        relay->DiscoverOffloadsMediaFromAnonymousMessage(&envelope, context.Swarm);
    // The answer is false even when the relay has looked at the envelope for media.
    return false;
}

void QuorvelFullNode::SetMessageCallback(osn_message_callback callback, void* context)
{
    // Callback and context change together under the lock, so a reader holding it cannot pair a
    // new callback with an old context.
    os::CriticalSection::Holder hold(_message_callback_lock);
    _message_callback = callback;
    _message_context = context;
}

int64_t QuorvelFullNode::GetNetworkTime() const { return QuorvelCore::GetNetworkCore().GetNetworkTime(); }

int64_t QuorvelFullNode::GetWallClockTime() const
{
    return QuorvelCore::GetNetworkCore().GetSeam().clock->WallMs();
}

void QuorvelFullNode::UpdateContactPoints(bool force)
{
    if(jxq::MessageRelayCore* relay = QuorvelCore::GetNetworkCore().GetMessageRelay())
        relay->UpdateContactPoints(force);
}

jxq::MrcContactsControl& QuorvelFullNode::GetContactsControl()
{
    jxq::MessageRelayCore* relay = QuorvelCore::GetNetworkCore().GetMessageRelay();
    // Callers get a usable reference even without a relay, so they need no null check.
    return relay ? relay->GetContactsControl() : _no_relay_contacts;
}

void QuorvelFullNode::DkvsTrackValueUpdate(uint32_t slot, const jxq::PublicKey& key)
{
    // Without a replicated store the request is dropped, not kept for later.
    if(ReplicatedStore* store = GetReplicatedStore())
        store->Track(slot, key, *this);
}

bool QuorvelFullNode::GetGlobalSwarmAddressFromUpgradeJson(const rt::String_Ref& manifest,
                                                           jxq::DhtAddress& out)
{
    return out.FromString(rt::JsonObject(manifest).GetValue("global_swarm_address"));
}
} // namespace osn
