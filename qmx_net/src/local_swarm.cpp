// LAN discovery's life, its socket, the published list, the votes and the state record.
#include "qmx_net/src/local_swarm.h"

#include "Nubo/core/os/crc.h"
#include "Nubo/core/os/delayed_garbage_collection.h"
#include "Nubo/core/rt/mem_alloc.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/net_log.h"
#include "qmx_net/src/netsvc_core.h"

#include <algorithm>
#include <cstring>

namespace jxq
{
namespace
{
constexpr uint64_t APP_ID_SEED = 0x80328032;
constexpr uint32_t PEER_LIST_MIN = 8;
constexpr int SOCKET_BUFFER_BYTES = 32768;
// After a failed round over all ports the next try waits 4 s; after a receive error only 100 ms,
// as the port was working until then.
constexpr int64_t BIND_RETRY_MS = 4000, REBIND_AFTER_ERROR_MS = 100;
constexpr uint32_t LOCALHOST = 0x0100007F; // 127.0.0.1 in network byte order
} // namespace

std::atomic<uint64_t> LocalSwarm::_AppName{0};

class LocalSwarm::DiscoverySocket : public TransportSocket
{
public:
    DiscoverySocket(LocalSwarm& owner, DatagramTransport& transport)
        : TransportSocket(transport), _owner(owner)
    {
    }
    // A null datagram reports a receive error, whose cause is read from errno before anything else
    // can overwrite it.
    void OnRecv(inet::Datagram* d) override
    {
        if(d)
            _owner._OnSocketDatagram(*d);
        else
            _owner._OnSocketError(errno);
    }

private:
    LocalSwarm& _owner;
};

void LocalSwarm::SetMessageAppName(const rt::String_Ref& name)
{
    _AppName = os::crc64(name.Begin(), name.GetLength(), APP_ID_SEED);
}

// Allocates the header and the addresses as one block, so Free releases both. A capacity of 0
// still gets room for one address, the declared array. Only the first Count entries are filled;
// null when memory runs out.
LocalSwarm::PeerList* LocalSwarm::PeerList::Make(uint32_t capacity)
{
    size_t bytes = offsetof(PeerList, Addresses) + sizeof(NetworkAddress) * std::max(capacity, 1u);
    auto* list = static_cast<PeerList*>(rt::_details::Malloc32AL(bytes));
    if(!list)
        return nullptr;
    list->Count = 0;
    list->Capacity = capacity;
    return list;
}

void LocalSwarm::PeerList::Free(PeerList* list) { rt::_details::Free32AL(list); }

LocalSwarm::LocalSwarm(NetworkServiceCore* core, const NetworkNodeDesc& desc, uint32_t)
    : _core(core), _desc(desc), _published(PeerList::Make(PEER_LIST_MIN)),
      _socket(std::make_unique<DiscoverySocket>(*this, *core->GetSeam().transport)),
      _pump(core->GetSeam().transport->StartPump(NetworkServiceCore::DATAGRAM_MAX, 1))
{
    uint32_t now = uint32_t(core->GetSeam().clock->MonotonicMs());
    _token = now;
    _previous_token = now;
    // The handler is registered before the socket binds, so replies to the first Get that come
    // through the core's main socket already find it.
    _core->SetPacketOnRecvCallBack(lsm::KIND, this, &LocalSwarm::_OnRecv);
    _Bind();
    ResetExternalPort();
    ForceRefresh();
}

LocalSwarm::~LocalSwarm()
{
    CloseSocket();
    if(_pump)
        _pump->Terminate();
    // Freed at once, without the delay _Publish gives a replaced list, so no reader may still hold
    // it here.
    PeerList::Free(_published.exchange(nullptr));
}

void LocalSwarm::CloseSocket()
{
    // The pump's thread may be reading the socket right now: it ends first, outside the lock its
    // replies share.
    if(_pump)
        _pump->Terminate();
    std::unique_lock<std::shared_mutex> hold(_socket_lock);
    // Set under the exclusive lock, where _Bind checks it, so a tick that comes later cannot open
    // the socket again.
    _closed = true;
    _socket->Close();
}

bool LocalSwarm::IsSocketOpen() const
{
    std::shared_lock<std::shared_mutex> hold(_socket_lock);
    return _socket->IsOpen();
}

// Takes the first port of the range that both binds and joins the pump. The lock is held alone for
// the whole search and released before the broadcast, because _SendFromSocket takes the same lock
// shared and a shared_mutex must not be locked twice by one thread.
void LocalSwarm::_Bind()
{
    bool bound = false;
    {
        std::unique_lock<std::shared_mutex> hold(_socket_lock);
        if(_closed || !_pump)
            return;
        for(uint16_t port = DISCOVERY_PORT_FIRST; port <= DISCOVERY_PORT_LAST && !bound; port++)
        {
            inet::InetAddr any;
            any.SetPort(port);
            if(!_socket->Bind(any))
                continue;
            // Stored before the pump begins to read, since _OnSocketDatagram compares senders with
            // it.
            _bound_port = port;
            _socket->SetReceiveBufferSize(SOCKET_BUFFER_BYTES);
            // A system socket needs the right to broadcast; the fabric's carry broadcasts as they are.
            if(_socket->IsValid())
            {
                _socket->EnableDatagramBroadcast(true);
                _socket->SetBufferSize(SOCKET_BUFFER_BYTES, false);
            }
            // A socket the pump refuses is closed, and the loop goes on with the next port.
            bound = _pump->Add(*_socket);
            if(!bound)
                _socket->Close();
        }
        if(!bound)
        {
            _next_bind_ms = _core->GetSeam().clock->MonotonicMs() + BIND_RETRY_MS;
            return;
        }
    }
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_NORMAL,
            rt::String_Ref("[NET]: Local Swarm Discovery bind to 0.0.0.0:") + uint32_t(GetBoundPort()));
    _BroadcastPacketGet(false);
}

void LocalSwarm::_BindWhenDue()
{
    // IsSocketOpen has released its shared lock by the time _Bind asks for the exclusive one.
    // _Bind checks _closed again, as the socket may be closed in between.
    if(!IsSocketOpen() && !_closed && _core->GetSeam().clock->MonotonicMs() >= _next_bind_ms)
        _Bind();
}

void LocalSwarm::_OnSocketError(int error)
{
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_WARNING,
            rt::String_Ref("[Net]: LSM Discovery Socket Error=") + error + ", retry binding");
    // The socket leaves the pump before it is closed, and no new bind is tried here: the tick does
    // that through _BindWhenDue once the 100 ms have passed.
    std::unique_lock<std::shared_mutex> hold(_socket_lock);
    _pump->Remove(*_socket);
    _socket->Close();
    _next_bind_ms = _core->GetSeam().clock->MonotonicMs() + REBIND_AFTER_ERROR_MS;
}

bool LocalSwarm::_SendFromSocket(const void* data, uint32_t len, const IPv4& to)
{
    inet::InetAddr sa;
    to.CopyTo(sa);
    // Sends may run side by side under the shared lock, yet the socket cannot be closed or bound
    // anew between the check and the send. A closed socket answers false.
    std::shared_lock<std::shared_mutex> hold(_socket_lock);
    return _socket->IsOpen() &&
           _socket->__SendTo(data, len, reinterpret_cast<const sockaddr&>(sa), sizeof(sa));
}

void LocalSwarm::_OnSocketDatagram(const inet::Datagram& d)
{
    if(d.length <= 0 || d.addr.sa.sa_family != AF_INET)
        return;
    PacketRecvContext context;
    context.sender.SetSocketAddress(&d.addr.sa, d.addr_len);
    const IPv4& from = context.sender.v4;
    // Both the port and the address must be ours. Bound to 8032, we drop what comes from a local
    // address and port 8032, but still hear another instance of this machine that sends from 8033.
    if(from.IP == LOCALHOST || (from.GetPort() == GetBoundPort() && _core->IsLocalIP(from.IP)))
        return; // our own broadcast, or a loop back to us
    _OnRecv(d.buffer, uint32_t(d.length), context);
}

void LocalSwarm::SetBroadcastAddresses(const uint32_t* addresses, uint32_t count)
{
    count = std::min(count, BROADCAST_ADDRESSES_MAX);
    // Readers take the count and the entries without a lock. Going from 5 addresses to 2, the
    // count drops first; going from 2 to 5, it rises only after the new entries are written. So no
    // reader goes past the filled entries, though it may see old and new addresses mixed.
    if(_broadcast_count > count)
        _broadcast_count = count;
    for(uint32_t i = 0; i < count; i++)
        _broadcast[i] = addresses[i];
    _broadcast_count = count;
}

void LocalSwarm::ForceRefresh()
{
    {
        os::CriticalSection::Holder hold(_lock);
        _table.clear();
        // _peer_count mirrors the table's size for GetPeerCount, which takes no lock, so the two
        // are reset together.
        _peer_count = 0;
        _internal_peers = 0;
        _some_external = false;
        _rotation = 0;
        _get_trigger.next = 0;
        _probe_trigger.next = 0;
    }
    _BroadcastPacketGet(false);
}

void LocalSwarm::ResetExternalPort()
{
    // The votes for the address are cut as well as those for the port. Values stay and weights are
    // capped at 1: 40, 7 and 0 become 1, 1 and 0. The known address therefore remains available
    // while a few new observations can overtake it.
    os::CriticalSection::Holder hold(_lock);
    for(auto& e : _ip_votes.entries)
        e.Wei = std::min(e.Wei, 1), e.Count = 0;
    for(auto& e : _port_votes.entries)
        e.Wei = std::min(e.Wei, 1), e.Count = 0;
}

void LocalSwarm::_Publish()
{
    // Three peers get a list with room for 8, twenty one with room for 20. The table is read here,
    // so the caller holds the lock.
    PeerList* list = PeerList::Make(std::max(PEER_LIST_MIN, uint32_t(_table.size())));
    if(!list)
        return; // the old list stays; the next change tries again
    for(const Node& n : _table)
        list->Addresses[list->Count++] = n.Address;
    _changed = false;
    // The release half of the exchange pairs with the acquire load in GetPeerList: a reader that
    // sees the new pointer also sees its filled entries.
    PeerList* old = _published.exchange(list, std::memory_order_acq_rel);
    // A list is a plain 32-byte-aligned block (PeerList::Free), freed as one by the deferred
    // deletion that readers of the published list rely on.
    os::DelayedGarbageCollection::Delete32AL(old, PUBLISH_DELAY_MS);
}

uint32_t LocalSwarm::GetPeerCount() const { return _peer_count.load(std::memory_order_relaxed); }

bool LocalSwarm::IsExternalAddressAvailable() const
{
    os::CriticalSection::Holder hold(_lock);
    // Address and port are voted on separately, and both need a vote of positive weight.
    return _ip_votes.entries[0].Wei > 0 && _port_votes.entries[0].Wei > 0;
}

IPv4 LocalSwarm::GetExternalAddress() const
{
    os::CriticalSection::Holder hold(_lock);
    // Port votes are kept in host byte order and turned to network order here. Weights are not
    // checked, so ask IsExternalAddressAvailable first.
    return IPv4{_ip_votes.entries[0].Val, htons(_port_votes.entries[0].Val)};
}

uint16_t LocalSwarm::GetExternalPort() const
{
    os::CriticalSection::Holder hold(_lock);
    return _port_votes.entries[0].Val;
}

// The pointer leads into the vector: it holds only under the lock and until a peer is added or
// removed.
LocalSwarm::Node* LocalSwarm::_FindPeer(const NetworkAddress& a)
{
    auto it = std::find_if(_table.begin(), _table.end(), [&](const Node& n) { return n.Address == a; });
    return it == _table.end() ? nullptr : &*it;
}

bool LocalSwarm::_HasRoomFor(const NetworkAddress& a) const
{
    if(_table.size() >= PEERS_MAX)
        return false;
    auto same_host = [&](const Node& n) { return n.Address.v4.IP == a.v4.IP; };
    // Ports are ignored in the count: four peers at one IP address on different ports leave no
    // room for a fifth.
    return uint32_t(std::count_if(_table.begin(), _table.end(), same_host)) < PEERS_PER_ADDRESS;
}

void LocalSwarm::GetState(NetworkState_LSM& state) const
{
    os::CriticalSection::Holder hold(_lock);
    state.PeerCount = uint32_t(_table.size());
    state.InternalPeerCount = _internal_peers;
    // Set before the early return, so an empty table reports zeros and the division below is not
    // reached.
    state.AverageLatencyMs = state.MaxLatencyMs = 0;
    if(_table.empty())
        return;
    float sum = 0, max = 0;
    for(const Node& n : _table)
        sum += n.Latency, max = std::max(max, n.Latency);
    // Latency is in units of 100 ms, so times 100 gives milliseconds, and 0.5 rounds to nearest:
    // peers at 0.12 and 0.35 average 0.235, which becomes 23.5 + 0.5 = 24 ms.
    state.AverageLatencyMs = uint32_t(sum / float(_table.size()) * 100 + 0.5f);
    state.MaxLatencyMs = uint32_t(max * 100 + 0.5f);
}

void LocalSwarm::GetStateReport(rt::String& text) const
{
    text += "*** Local Swarm Discovery ***\n";
    // Read once, so the test and the loop work with the same count even if the addresses are
    // replaced meanwhile.
    uint32_t broadcasts = _broadcast_count;
    if(broadcasts)
    {
        text += "Broadcast=";
        for(uint32_t i = 0; i < broadcasts; i++)
            text += rt::String_Ref(i ? "," : "") + tos(uint32_t(_broadcast[i]));
        text += IsSocketOpen() ? rt::String(rt::String_Ref(" Discovery:") + uint32_t(GetBoundPort()))
                               : rt::String(" Discovery:off");
    }
    // Taken only now, after IsSocketOpen, so this report does not hold the table's lock while it
    // waits for the socket's.
    os::CriticalSection::Holder hold(_lock);
    if(_ip_votes.entries[0].Wei > 0)
    {
        text += "\nExternal IP:";
        for(const auto& e : _ip_votes.entries)
            if(e.Wei > 0)
                text += rt::String_Ref(" ") + tos(e.Val) + "/" + e.Wei;
        text += "\nExternal Port:";
        for(const auto& e : _port_votes.entries)
            if(e.Wei > 0)
                text += rt::String_Ref(" ") + uint32_t(e.Val) + "/" + e.Wei;
    }
    // Peers inside the local subnets, then all peers in the table.
    text += rt::String_Ref("\nSwarm Size: ") + _internal_peers + "/" + uint32_t(_table.size()) + "\n";
    for(const Node& n : _table)
    {
        tos id(n.NodeId);
        // NodeName may fill its whole array without a closing zero, so strnlen bounds the read by
        // the array's size. The id is cut to its first 16 characters.
        text += rt::String_Ref("  - <") + rt::String_Ref(id).SubStr(0, 16) + "> [" +
                rt::String_Ref(n.Desc.NodeName, strnlen(n.Desc.NodeName, sizeof(n.Desc.NodeName))) + "] " +
                (n.External ? "External" : "Internal") + " " + tos(n.Address) +
                " LTNC:" + uint32_t(n.Latency * 100 + 0.5f) + "\n";
    }
}
} // namespace jxq
