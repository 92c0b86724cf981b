/*
 * Keeps the open tunnels in two tables, one from handle to tunnel and one from tunnel uid and
 * device to handle, and passes calls on to the tunnel they name. OpenTunnel finds or creates a
 * tunnel and gives it links to the peer's access points; the handle it returns is what the other
 * calls work with. _tables_lock guards both tables, which have to change together. Lookups copy a
 * shared pointer under the lock and release it before calling the tunnel, so a tunnel closed
 * meanwhile lives until the call is over.
 */
#include "qmx_net/src/mlt/mlt.h"

#include "qmx_net/src/mlt/mlt_packet.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"
#include "qmx_net/src/netsvc_core.h"

namespace jxq
{
using Shared = os::ReadWriteMutex::Holder<false>;
using Exclusive = os::ReadWriteMutex::Holder<true>;

MultiLinkTunnels::MultiLinkTunnels(NetworkServiceCore* core) : _core(core)
{
    // From here on the core hands packets of this kind, and its ticks, to this object.
    _core->SetPacketOnRecvCallBack(MLT_Packet::KIND, this, &MultiLinkTunnels::_OnRecv);
    _core->SetOnTickCallback(this, &MultiLinkTunnels::_OnTick);
}

MultiLinkTunnels::~MultiLinkTunnels()
{
    // Both callbacks are withdrawn before the tables are emptied, in the reverse of what the
    // constructor set up.
    _core->SetPacketOnRecvCallBack(MLT_Packet::KIND, nullptr, {});
    _core->UnsetOnTickCallback(this);
    // Declared outside the locked block, so that the tunnels are released after the lock is
    // dropped and no tunnel is destroyed while it is held. One that is still in use elsewhere
    // outlives this object's tables.
    MLT_HandleTable<TunnelPtr> tunnels;
    {
        Exclusive hold(_tables_lock);
        std::swap(tunnels, _by_handle);
        _by_identity.clear();
    }
}

MLT_TUNNEL_HANDLE MultiLinkTunnels::OpenTunnel(const MLT_TunnelCreateInfo& info, const NodeAccessPoints& peer,
                                               const rt::String_Ref& connection_data)
{
    // An existing tunnel for the same uid and device is woken and reused; info and connection_data
    // then have no further effect, and the caller gets the handle it already had.
    TunnelPtr tunnel = _FindTunnelFromIdentity(info.tunnel_uid, info.device);
    if(tunnel)
        tunnel->Awaken();
    else
        tunnel = _CreateTunnel(info, connection_data);
    if(!tunnel)
        return {};
    // Done for a reused tunnel as well, so opening again can add new ways to the peer.
    tunnel->CreateLinksFromAPs(peer);
    return tunnel->GetTunnelHandle();
}

void MultiLinkTunnels::CloseTunnel(MLT_TUNNEL_HANDLE handle)
{
    // Taken out of the tables first: no lookup finds a tunnel that is closing, and of two threads
    // closing the same handle only one gets the pointer. Close itself runs without the tables'
    // lock.
    if(TunnelPtr tunnel = _RemoveTunnel(handle))
        tunnel->Close(false, true);
}

void MultiLinkTunnels::CloseTunnel(const TunnelUid& uid, const DhtAddress& device)
{
    CloseTunnel(GetTunnelHandle(uid, device));
}

void MultiLinkTunnels::CloseTunnels(const TunnelUid& uid)
{
    // Works on a copy, because CloseTunnel takes the lock exclusively and erases from the very map
    // that would be walked. A tunnel opened after the copy stays open.
    std::vector<MLT_Endpoint> endpoints;
    GetTunnelsById(uid, endpoints);
    for(const MLT_Endpoint& endpoint : endpoints)
        CloseTunnel(endpoint.tunnel);
}

void MultiLinkTunnels::SetIncomingConnectionCallback(uint8_t app_id, MLT_AppCallback* callback)
{
    // Release order lets a thread that loads the pointer with acquire see the finished callback
    // object. Only the pointer is stored, so the caller has to keep the object alive.
    _app_callbacks[app_id].store(callback, std::memory_order_release);
}

void MultiLinkTunnels::AddTunnelAccessPoint(MLT_TUNNEL_HANDLE handle, const NetworkAddress& destination,
                                            const NetworkAddress& relay)
{
    // A handle that is no longer in the table is ignored without notice.
    if(TunnelPtr tunnel = _FindTunnelFromHandle(handle))
        tunnel->CreateLinkAndSendHandshake(destination, &relay);
}

void MultiLinkTunnels::AddTunnelAccessPoint(MLT_TUNNEL_HANDLE handle, const NetworkAddress& destination)
{
    // The null pointer stands for a direct link, without a relay.
    if(TunnelPtr tunnel = _FindTunnelFromHandle(handle))
        tunnel->CreateLinkAndSendHandshake(destination, nullptr);
}

void MultiLinkTunnels::AddTunnelAccessPoint(MLT_TUNNEL_HANDLE handle, const NodeAccessPoints& peer)
{
    if(TunnelPtr tunnel = _FindTunnelFromHandle(handle))
        tunnel->CreateLinksFromAPs(peer);
}

bool MultiLinkTunnels::SendTunnelMessage(MLT_TUNNEL_HANDLE handle, const uint8_t* data, uint32_t length,
                                         void* context, uint32_t priority)
{
    // False can mean an unknown handle as well as a message the tunnel did not queue.
    TunnelPtr tunnel = _FindTunnelFromHandle(handle);
    return tunnel && tunnel->QueueMessageSend(data, length, context, priority);
}

bool MultiLinkTunnels::GetTunnelCreateInfo(MLT_TUNNEL_HANDLE handle, MLT_TunnelCreateInfo& info) const
{
    TunnelPtr tunnel = _FindTunnelFromHandle(handle);
    // For an unknown handle info is left as it was.
    if(tunnel)
        tunnel->GetCreateInfo(info);
    return tunnel != nullptr;
}

bool MultiLinkTunnels::IsTunnelConnected(MLT_TUNNEL_HANDLE handle) const
{
    TunnelPtr tunnel = _FindTunnelFromHandle(handle);
    return tunnel && tunnel->GetState() == MLT_Tunnel::STATE_CONNECTED;
}

bool MultiLinkTunnels::GetTunnelIdleTime(MLT_TUNNEL_HANDLE handle, uint32_t& idle_ms,
                                         uint32_t& since_progress_ms) const
{
    TunnelPtr tunnel = _FindTunnelFromHandle(handle);
    // The outputs are untouched when the handle is unknown.
    if(!tunnel)
        return false;
    uint64_t idle = 0, since_progress = 0;
    tunnel->GetIdleTime(idle, since_progress);
    idle_ms = uint32_t(idle);
    since_progress_ms = uint32_t(since_progress);
    return true;
}

bool MultiLinkTunnels::GetTunnelDeviceAddress(MLT_TUNNEL_HANDLE handle, DhtAddress& device) const
{
    MLT_TunnelCreateInfo info;
    if(!GetTunnelCreateInfo(handle, info))
        return false;
    device = info.device;
    return true;
}

bool MultiLinkTunnels::GetTunnelLatencyAndLossRate(MLT_TUNNEL_HANDLE handle, uint32_t& latency_ms,
                                                   uint32_t& loss_rate, uint32_t period) const
{
    TunnelPtr tunnel = _FindTunnelFromHandle(handle);
    if(tunnel)
        tunnel->GetTunnelLatencyAndPacketLossRate(period, latency_ms, loss_rate);
    return tunnel != nullptr;
}

MLT_TUNNEL_HANDLE MultiLinkTunnels::GetTunnelHandle(const TunnelUid& uid, const DhtAddress& device) const
{
    Shared hold(_tables_lock);
    auto devices = _by_identity.find(uid);
    // Uses find rather than the index operator, which would insert an empty entry while only the
    // shared lock is held.
    if(devices == _by_identity.end())
        return {};
    auto entry = devices->second.find(device);
    return entry == devices->second.end() ? MLT_TUNNEL_HANDLE{} : MLT_TUNNEL_HANDLE{int32_t(entry->second)};
}

uint32_t MultiLinkTunnels::GetTunnelsById(const TunnelUid& uid, std::vector<MLT_Endpoint>& out) const
{
    Shared hold(_tables_lock);
    auto devices = _by_identity.find(uid);
    if(devices == _by_identity.end())
        return 0;
    // Appends to out without clearing it; the return value counts just the tunnels of this uid.
    for(const auto& [device, handle] : devices->second)
        out.push_back({{int32_t(handle)}, device});
    return uint32_t(devices->second.size());
}

MultiLinkTunnels::TunnelPtr MultiLinkTunnels::_CreateTunnel(const MLT_TunnelCreateInfo& info,
                                                            const rt::String_Ref& connection_data)
{
    TunnelPtr tunnel;
    {
        // OpenTunnel's lookup has released its lock by now, so another thread may have created the
        // same tunnel. The check is repeated under the exclusive lock, which keeps one tunnel per
        // uid and device.
        Exclusive hold(_tables_lock);
        auto& devices = _by_identity[info.tunnel_uid];
        auto entry = devices.find(info.device);
        if(entry != devices.end())
        {
            // The other thread was first: its tunnel is returned, and OnAttach is not called a
            // second time.
            const TunnelPtr* found = _by_handle.Find(entry->second);
            return found ? *found : nullptr;
        }
        // Built under the lock, so that the tunnel and both tables get the same handle before the
        // counter moves on.
        tunnel = std::make_shared<MLT_Tunnel>(_core, info, _next_handle, connection_data);
        devices[info.device] = _next_handle;
        _by_handle.Add(_next_handle, tunnel);
        _next_handle++;
    }
    // Called after the lock is released, so the handler may call back into this class. Other
    // threads can already find the tunnel by then.
    if(info.event_handler)
        info.event_handler->OnAttach(tunnel->GetTunnelHandle());
    return tunnel;
}

MultiLinkTunnels::TunnelPtr MultiLinkTunnels::_FindTunnelFromHandle(MLT_TUNNEL_HANDLE handle) const
{
    if(!handle.IsValid())
        return nullptr;
    Shared hold(_tables_lock);
    // The pointer is copied while the lock is held; the copy keeps the tunnel alive if another
    // thread removes it right after.
    const TunnelPtr* found = _by_handle.Find(uint32_t(handle.handle));
    return found ? *found : nullptr;
}

MultiLinkTunnels::TunnelPtr MultiLinkTunnels::_FindTunnelFromIdentity(const TunnelUid& uid,
                                                                      const DhtAddress& device) const
{
    // The lock is taken twice, once for each table. If the tunnel is removed in between, the
    // second lookup finds nothing and the result is null.
    return _FindTunnelFromHandle(GetTunnelHandle(uid, device));
}

MultiLinkTunnels::TunnelPtr MultiLinkTunnels::_RemoveTunnel(MLT_TUNNEL_HANDLE handle)
{
    if(!handle.IsValid())
        return nullptr;
    Exclusive hold(_tables_lock);
    // Null when the handle is unknown or another thread has removed it already.
    TunnelPtr tunnel = _by_handle.Remove(uint32_t(handle.handle));
    if(!tunnel)
        return nullptr;
    // The identity table is keyed by uid and device, which the tunnel still knows from its
    // creation.
    MLT_TunnelCreateInfo info;
    tunnel->GetCreateInfo(info);
    auto devices = _by_identity.find(info.tunnel_uid);
    if(devices != _by_identity.end())
    {
        devices->second.erase(info.device);
        // A uid without devices is erased, so the table does not grow with every uid ever used.
        if(devices->second.empty())
            _by_identity.erase(devices);
    }
    return tunnel;
}

std::vector<MultiLinkTunnels::TunnelPtr> MultiLinkTunnels::_Snapshot() const
{
    Shared hold(_tables_lock);
    // The copies let the caller go through the tunnels without the lock; some may have been closed
    // since.
    return _by_handle.Values();
}
} // namespace jxq
