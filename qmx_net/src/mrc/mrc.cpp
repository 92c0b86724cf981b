/*
 * Ties the relay's parts to one network service core and passes packets, messages and ticks
 * between them. A packet goes from the core's callback to the main swarm, or by its key to an
 * extended one; a message the swarm accepts comes back through _OnMsgRecv, which runs the data
 * receiver or the default handler. Outgoing calls turn an optional address into a swarm reference
 * and forward to that swarm. Init makes the swarms ready before it binds their packets, and _media
 * and _initialized are atomic because the ticking thread reads them while the owner thread changes
 * them.
 */
#include "qmx_net/src/mrc/mrc.h"

#include "Nubo/core/os/command_line.h"
#include "qmx_net/src/api/local_api.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/mrc/mrc_cloud_backup.h"
#include "qmx_net/src/mrc/mrc_envelope.h"
#include "qmx_net/src/mrc/mrc_media_core.h"
#include "qmx_net/src/mrc/mrc_message_disassembler.h"
#include "qmx_net/src/net_log.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/node_access_points.h"

#include <cstring>
#include <memory>

namespace jxq
{
namespace
{
constexpr uint32_t ACCESS_POINTS_SWARM = 1;
constexpr uint8_t EXTENDED_KIND = 'Y', MAIN_KIND = 'y';
constexpr uint32_t EXTENDED_HEADER = 9; // 'Y' and the 8-byte swarm key
constexpr uint32_t CONTACTS_TICKS = 100, CONTACTS_AT = 30;
constexpr uint32_t CLOUD_WAIT_MS = 100;

// The calling thread's disassembler for the core's default handler, made afresh for another core.
MrcMessageDisassembler& ThreadDisassembler(MessageRelayCore& core)
{
    // One object per thread serves message after message without a lock; it keeps the last
    // message's state, so the caller clears it before each use.
    static thread_local std::unique_ptr<MrcMessageDisassembler> disassembler;
    static thread_local const MessageRelayCore* owner = nullptr;
    if(!disassembler || owner != &core)
    {
        // Should construction throw, owner still names the earlier core, and the next call tries
        // again.
        disassembler = std::make_unique<MrcMessageDisassembler>(core);
        owner = &core;
    }
    return *disassembler;
}
} // namespace

// Both swarm holders deliver to the same _OnMsgRecv and use this object as their host, so it must
// stay at one address for its whole life.
MessageRelayCore::MessageRelayCore(NetworkServiceCore& core)
    : _core(core),
      _main(
          core, [this](const MrcMessage* m, MrcRecvContext& c) { return _OnMsgRecv(m, c); }, this),
      _extended(
          core, [this](const MrcMessage* m, MrcRecvContext& c) { return _OnMsgRecv(m, c); }, this)
{
}

MessageRelayCore::~MessageRelayCore()
{
    Term();
    if(_api_contacts)
    {
        // Detaches only the repository that "signin" made; one set later by another owner stays.
        // This comes before Release so that the contacts side is not left pointing at an object
        // this relay has let go.
        if(GetContactsRepository() == _api_contacts)
            _contacts.SetRepository(nullptr);
        _api_contacts->Release();
    }
    // A relay deleted before its core stops must not stay bound.
    if(_bound)
    {
        _core.SetPacketOnRecvCallBack(EXTENDED_KIND, nullptr, {});
        _core.SetPacketOnRecvCallBack(MAIN_KIND, nullptr, {});
    }
}

bool MessageRelayCore::Init(uint32_t swarm_id, itfc::StorageFactory* factory, bool delay_media)
{
    if(_initialized)
        return false;
    if(_cloud)
        _cloud->Start();
    // The factory is in place before 'Y' is bound, since a packet may arrive as soon as the
    // binding exists.
    _extended.SetStorageFactory(factory);
    _core.SetPacketOnRecvCallBack(EXTENDED_KIND, this, &MessageRelayCore::_OnRecvInExtendedSwarm);
    _bound = true;
    // 'y' is bound only after the main swarm has opened. If opening fails, 'Y' stays bound and
    // _bound stays true, so the destructor still unbinds it.
    if(!_main.Init(swarm_id, factory, true))
    {
        _extended.SetStorageFactory(nullptr); // the caller releases the factory it lent
        return false;
    }
    _core.SetPacketOnRecvCallBack(MAIN_KIND, this, &MessageRelayCore::_OnRecvInMainSwarm);
    _CreateMediaCore(swarm_id, factory, delay_media);
    _factory = factory;
    _RegisterApi(true);
    // Set last: from here OnTick drives the main swarm, and Term knows there are API handlers to
    // remove.
    _initialized = true;
    return true;
}

// Media is optional: neither a factory without a blob store nor a failed start makes Init fail;
// _media then stays null.
void MessageRelayCore::_CreateMediaCore(uint32_t swarm_id, itfc::StorageFactory* factory, bool delay_media)
{
    itfc::MrcMediaRelayStorage stores = factory->CreateMediaRelayStorage();
    if(!stores.Blobs)
    {
        // With no blob store nothing takes over the other stores, so those the factory did supply
        // are released here.
        for(itfc::KVStore* s : {stores.Offloaded, stores.TimeIndex, stores.LocalBlobs, stores.SwarmMap})
            if(s)
                s->Release();
        return;
    }
    auto media = std::make_unique<MrcMediaRelayCore>(*this);
    if(!media->Init(swarm_id, stores, delay_media))
    {
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_ERROR,
                rt::String_Ref("[MRC]: MrcMediaRelayCore failed to initialize"));
        return;
    }
    // Published only once initialized, so a tick sees either null or a working store. The raw
    // pointer owns the object until Term deletes it.
    _media = media.release();
    _contacts.SetMediaStore(_media.load());
}

void MessageRelayCore::_RegisterApi(bool on)
{
    LocalApi* api = _core.GetLocalApi();
    if(!api)
        return;
    if(on)
    {
        api->GetCommandHandler().SetExtension("msg", this, &MessageRelayCore::_OnCommand);
        api->SetApiHandler("social", this);
        api->SetApiHandler("msg", this);
        return;
    }
    api->GetCommandHandler().RemoveExtension("msg");
    api->RemoveApiHandler("social");
    api->RemoveApiHandler("msg");
}

void MessageRelayCore::Term()
{
    if(_initialized)
        _RegisterApi(false);
    _contacts.SetMediaStore(nullptr);
    // The pointer becomes null before the object is destroyed, and a second Term deletes null,
    // which does nothing. The contacts side was detached first because it holds the same pointer.
    delete _media.exchange(nullptr);
    if(_cloud)
    {
        _cloud->Stop();
        const std::atomic<bool> never{false};
        // Polls every 100 ms with no time limit, so the swarms and the factory are let go only
        // after the cloud client is idle. Nothing sets the flag given to Sleep.
        while(_cloud->IsBusy())
            _core.GetSeam().clock->Sleep(CLOUD_WAIT_MS, never);
    }
    _main.Term();
    _extended.Clear();
    _extended.SetStorageFactory(nullptr);
    _contacts.Term();
    _factory = nullptr;
    _initialized = false;
}

void MessageRelayCore::OnTick(uint32_t tick)
{
    // The core ticks from its start; an owner starts the relay later, on its own thread, and the
    // main swarm is ticked only once Init has made it.
    if(_initialized.load())
        _main.OnTick(tick);
    _extended.OnTick(tick);
    // One load serves both the test and the call, so they see the same pointer.
    if(MrcMediaRelayCore* media = _media.load())
        media->OnTick(tick);
    // True at ticks 30, 130, 230 and so on.
    if(tick % CONTACTS_TICKS == CONTACTS_AT)
        _contacts._10SecondTick(GetTime());
}

void MessageRelayCore::SyncAll()
{
    _main.SyncAll();
    _extended.SyncAll();
}

void MessageRelayCore::SetDataReceiver(DataReceiver receiver)
{
    // An empty function becomes a null pointer, which _OnMsgRecv takes as the default handler. A
    // thread that copied the earlier receiver may still be running it after this returns.
    auto held = receiver ? std::make_shared<const DataReceiver>(std::move(receiver)) : nullptr;
    os::ReadWriteMutex::Holder<true> hold(_receiver_lock);
    _receiver = std::move(held);
}

bool MessageRelayCore::IsBridgeMode() const
{
    const GossipDataPropagation* gossip = _core.GetGossipData();
    return gossip && gossip->IsBridgeMode();
}

std::string MessageRelayCore::GetCloudRootUrl() const
{
    GossipDataPropagation* gossip = _core.GetGossipData();
    return gossip ? gossip->GetCloudClient().GenRootUrl() : std::string();
}

void MessageRelayCore::Enqueue(const DhtAddress& swarm, const uint8_t* message, uint32_t length)
{
    if(_cloud)
        _cloud->Enqueue(swarm, message, length);
}

MessageRelayCore::SwarmRef MessageRelayCore::_GetMrcSwarmRelay(const DhtAddress* swarm)
{
    // A reference that shares no ownership: it points at the member _main without ever deleting
    // it, and is valid only while this relay lives. A null address ends here, so the dereference
    // below is sound.
    if(_IsMain(swarm))
        return SwarmRef(SwarmRef(), &_main);
    return _extended.Get(*swarm, true);
}

MessageRelayCore::SwarmRef MessageRelayCore::_ExistingSwarm(const DhtAddress* swarm)
{
    if(_IsMain(swarm))
        return SwarmRef(SwarmRef(), &_main);
    return _extended.Get(*swarm, false);
}

bool MessageRelayCore::Join(const DhtAddress& swarm)
{
    // The main address is refused before Get runs, which would otherwise make an extended swarm
    // under the main swarm's address.
    return !_IsMain(&swarm) && _extended.Get(swarm, true) != nullptr;
}

bool MessageRelayCore::Leave(const DhtAddress& swarm) { return _extended.Remove(swarm); }

bool MessageRelayCore::Active(const DhtAddress& swarm) { return _extended.Active(swarm); }

bool MessageRelayCore::Broadcast(const MrcMessage* message, const NetworkAddress* skip,
                                 const DhtAddress* swarm)
{
    SwarmRef s = _GetMrcSwarmRelay(swarm);
    return s && s->Broadcast(message, skip);
}

uint64_t MessageRelayCore::BroadcastEnvelope(const MrcEnvelope* envelope, int64_t ttl_seconds,
                                             bool deliver_locally, const DhtAddress* swarm)
{
    // An unknown type has no size to walk; the swarm refuses it, and the others it cannot send.
    SwarmRef s = _GetMrcSwarmRelay(swarm);
    // The type is checked before GetSize is called. The swarm lookup has already run, so even a
    // null envelope joins the extended swarm it names.
    if(!s || !envelope || envelope->GetType() > MRC_ENVELOPE_COMMUNITY)
        return 0;
    return s->BroadcastEnvelope(envelope, envelope->GetSize(), ttl_seconds, deliver_locally);
}

void MessageRelayCore::Replay(int64_t from, int64_t to, MrcRecvContext::SourceType source,
                              const DhtAddress* swarm)
{
    if(SwarmRef s = _GetMrcSwarmRelay(swarm))
        s->Replay(from, to, source);
}

void MessageRelayCore::Replay(int64_t from, int64_t to, const ext::fast_set<uint64_t>& points,
                              MrcRecvContext::SourceType source, const DhtAddress* swarm)
{
    if(SwarmRef s = _GetMrcSwarmRelay(swarm))
        s->Replay(from, to, points, source);
}

void MessageRelayCore::StopReplay(const DhtAddress* swarm)
{
    if(SwarmRef s = _GetMrcSwarmRelay(swarm))
        s->StopReplay();
}

bool MessageRelayCore::MessageExists(const DhtAddress* swarm, uint64_t id, bool otherwise)
{
    // Looks up without joining, so asking about an unknown address creates no swarm.
    SwarmRef s = _ExistingSwarm(swarm);
    return s ? s->GetStore().Get(id, true) != nullptr : otherwise;
}

int64_t MessageRelayCore::GetMissingTime(int64_t time, const DhtAddress* swarm)
{
    SwarmRef s = _GetMrcSwarmRelay(swarm);
    return s ? s->GetMissingTime(time) : 0;
}

int64_t MessageRelayCore::GetLastRecvLocalTime(const DhtAddress* swarm)
{
    SwarmRef s = _GetMrcSwarmRelay(swarm);
    return s ? s->GetLastReceiveTime() : 0;
}

bool MessageRelayCore::GetWorkload(MrcWorkload& out, const DhtAddress* swarm)
{
    // Reset first, so a false answer does not leave the caller's old figures in place.
    out = {};
    SwarmRef s = _GetMrcSwarmRelay(swarm);
    if(!s)
        return false;
    out = s->GetWorkload();
    return true;
}

int64_t MessageRelayCore::GetTime() const { return _core.GetNetworkTime(); }

bool MessageRelayCore::GetAccessPoints(NodeAccessPoints& out, uint32_t limit) const
{
    return _core.GetNodeAccessPoints(out, limit, ACCESS_POINTS_SWARM);
}

void MessageRelayCore::UpdateContactPoints(bool full)
{
    MrcContactsRepository* repository = GetContactsRepository();
    if(repository && repository->GetMyself())
        _contacts.UpdateContactPoints(GetTime(), full);
}

void MessageRelayCore::_OnRecvInMainSwarm(const void* packet, uint32_t length,
                                          const PacketRecvContext& context)
{
    _main.OnRecv(packet, length, context, true);
}

void MessageRelayCore::_OnRecvInExtendedSwarm(const void* packet, uint32_t length,
                                              const PacketRecvContext& context)
{
    if(length < EXTENDED_HEADER)
        return;
    uint64_t key;
    // The key starts at offset 1, which is not aligned for a 64-bit read, hence the copy. The
    // check above guarantees 1 + 8 = 9 bytes; a packet of exactly 9 passes with nothing after the
    // key.
    std::memcpy(&key, static_cast<const uint8_t*>(packet) + 1, sizeof(key));
    // A key that yields no swarm drops the packet; otherwise the swarm gets the whole packet,
    // header included.
    if(SwarmRef s = _extended.Get(key))
        s->OnRecv(packet, length, context, false);
}

bool MessageRelayCore::_OnMsgRecv(const MrcMessage* message, MrcRecvContext& context)
{
    // The lock covers only the copy. The receiver runs outside it, so it may call SetDataReceiver
    // itself, and this reference keeps it alive if another thread replaces it meanwhile.
    std::shared_ptr<const DataReceiver> receiver;
    {
        os::ReadWriteMutex::Holder<false> hold(_receiver_lock);
        receiver = _receiver;
    }
    return receiver ? (*receiver)(message, context) : _OnMsgDefault(message, context);
}

bool MessageRelayCore::_OnMsgDefault(const MrcMessage* message, MrcRecvContext& context)
{
    const MrcEnvelope* envelope = message->GetEnvelope();
    if(GetContactsRepository())
    {
        MrcMessageDisassembler& disassembler = ThreadDisassembler(*this);
        disassembler.Clear();
        // A message that unseals ends here with the control handler's answer; its media is not
        // searched. Without a repository no unsealing is tried, and each message goes to the media
        // discovery below.
        if(disassembler.Unseal(envelope, context))
            return disassembler.HandleControlMessage(context);
    }
    DiscoverOffloadsMediaFromAnonymousMessage(envelope, context.Swarm);
    return false;
}
} // namespace jxq
