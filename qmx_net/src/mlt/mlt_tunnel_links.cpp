// MLT_Tunnel: its set of links, their connection and loss, backups and link upkeep.
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/mlt/mlt_access_points_reader.h"
#include "qmx_net/src/mlt/mlt_file_queue.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"
#include "qmx_net/src/net_log.h"
#include "qmx_net/src/netsvc_core.h"

#include <algorithm>

namespace jxq
{
namespace
{
constexpr uint32_t BACKUP_RETRY_TICKS = 50;
constexpr uint32_t ACCESS_POINTS_MIN_LINKS = 1, ACCESS_POINTS_MAX_LINKS = 3;
constexpr uint64_t ACCESS_POINTS_INTERVAL_MS = 5000;

// Keeps the newest distinct items, dropping the oldest beyond the bound: with bound 3, adding d to
// a, b, c leaves b, c, d. An item already present keeps its place and is not moved to the back.
template <typename T> void AppendBounded(std::deque<T>& queue, const T& item, size_t bound)
{
    if(std::find(queue.begin(), queue.end(), item) != queue.end())
        return;
    queue.push_back(item);
    if(queue.size() > bound)
        queue.pop_front();
}
} // namespace

// Finds or creates the link for a first hop. Links are keyed by the address packets are sent to,
// which is the relay for a relayed link, so a known link under that address is returned whatever
// its destination. Returns null when relay and destination are the same.
MLT_Tunnel::LinkPtr MLT_Tunnel::_CreateLink(const NetworkAddress& destination, const NetworkAddress* relay)
{
    if(relay && *relay == destination)
        return nullptr;
    const NetworkAddress& key = relay ? *relay : destination;
    if(const LinkPtr* known = _links.FindByAddress(key))
        return *known;
    uint32_t id = _next_link_id++;
    auto link = std::make_shared<MLT_Link>(destination, relay, this, id);
    _links.Add(id, key, link);
    rt::String path = relay ? rt::String(rt::String_Ref("[") + tos(*relay) + " -> " + tos(destination) + "]")
                            : rt::String(rt::String_Ref("[") + tos(destination) + "]");
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_NORMAL,
            rt::String(rt::String_Ref("[MLT] Tunnel ") + _handle + " creating new Link to " + path));
    return link;
}

// Also serves links that already exist, which then simply get another handshake. True means that a
// link was there to send on, not that the peer answered.
bool MLT_Tunnel::CreateLinkAndSendHandshake(const NetworkAddress& destination, const NetworkAddress* relay)
{
    os::CriticalSection::Holder hold(_lock);
    if(_state == STATE_CLOSED)
        return false;
    LinkPtr link = _CreateLink(destination, relay);
    if(!link)
        return false;
    link->SendPacket(nullptr, 0, true, true);
    return true;
}

void MLT_Tunnel::CreateLinksFromAPs(const NodeAccessPoints& access_points)
{
    // CreateLinkAndSendHandshake takes the same lock again for each entry, so the lock has to
    // allow re-entry by its thread.
    os::CriticalSection::Holder hold(_lock);
    bool ipv6 = _core->IsIPv6Open();
    MLT_AccessPointsReader(access_points)
        .ForEach(
            [&](const MLT_AccessPointsReader::Entry& e)
            {
                if(!ipv6 && e.address.IsIPv6())
                    return;
                // In a relayed entry, address is the relay and target the peer's endpoint. Without
                // IPv6 both must be IPv4, so the target gets its own test.
                if(e.list != MLT_AccessPointsReader::RELAYED)
                    CreateLinkAndSendHandshake(e.address, nullptr);
                else if(!e.target.IsEmpty() && (ipv6 || !e.target.IsIPv6()))
                    CreateLinkAndSendHandshake(e.target, &e.address);
            });
}

void MLT_Tunnel::_OnLinkConnect(uint32_t link_id)
{
    if(_state == STATE_CLOSED)
        return;
    const LinkPtr* known = _links.FindById(link_id);
    // insert reports whether the id was new, so a repeated connect for the same link raises no
    // second event.
    if(!known || !_connected_links.insert(link_id).second)
        return;
    // Copying the shared pointer keeps the link alive while the event handler runs, even if the
    // handler causes its removal.
    LinkPtr link = *known;
    _create_info.event_handler->OnLinkConnected(GetTunnelHandle(), link->GetDestination(), link->GetRelay());
    // The first connected link makes the tunnel connected. This happens again after all links were
    // lost, so OnConnected can be raised more than once in a tunnel's life.
    if(_connected_links.size() == 1)
    {
        _state = STATE_CONNECTED;
        _create_info.event_handler->OnConnected(GetTunnelHandle());
    }
}

// Handles a lost link in a fixed order: remember it as a backup, remove it, then see whether the
// tunnel still has a connected link. Only links that had once connected become backups, since the
// others never proved to work.
void MLT_Tunnel::_OnLinkDisconnect(uint32_t link_id)
{
    if(_state == STATE_CLOSED)
        return;
    const LinkPtr* known = _links.FindById(link_id);
    if(!known)
        return;
    LinkPtr link = *known;
    if(link->WasConnected())
    {
        _AddBackupLink(*link);
        if(link->IsDirect())
            JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_WARNING,
                    rt::String(rt::String_Ref("[MLT] Tunnel ") + _handle + " direct link disconnected!"));
    }
    _RemoveLink(link_id);
    // The state test keeps a failed attempt on a tunnel that is not connected from being reported
    // as a disconnection.
    if(_connected_links.empty() && _state == STATE_CONNECTED)
    {
        _state = STATE_DISCONNECTED;
        // The peer's id belongs to the connection just lost and must not be used for the next one.
        _peer_tunnel_id = MLT_Packet::UNKNOWN_ID;
        _create_info.event_handler->OnDisconnected(GetTunnelHandle(), false);
        _files->OnDisconnected();
    }
}

// Raises OnLinkDisconnected only if the link was connected, and does nothing for an unknown id. It
// leaves _state alone, so a caller that may remove the last connected link must handle that
// itself, as _OnLinkDisconnect does.
void MLT_Tunnel::_RemoveLink(uint32_t link_id)
{
    const LinkPtr* known = _links.FindById(link_id);
    if(!known)
        return;
    LinkPtr link = *known;
    if(_connected_links.erase(link_id))
        _create_info.event_handler->OnLinkDisconnected(GetTunnelHandle(), link->GetDestination(),
                                                       link->GetRelay());
    // Taking the link off its address lets _CreateLink make a fresh one to the same place.
    _links.TakeOffAddress(link_id);
    _removed_links.insert(link_id);
}

void MLT_Tunnel::_AddBackupLink(const MLT_Link& link)
{
    if(link.IsDirect())
        AppendBounded(_backup_direct, link.GetDestination(), BACKUPS_KEPT);
    else
        AppendBounded(_backup_relayed, {*link.GetRelay(), link.GetDestination()}, BACKUPS_KEPT);
}

// Raises no link events and does not change _state; Close does the reporting for the tunnel as a
// whole.
void MLT_Tunnel::_DropAllLinks(bool to_backups)
{
    // The backups are taken first because they are looked up through the very links cleared below.
    if(to_backups)
        for(uint32_t id : _connected_links)
            _AddBackupLink(*_ConnectedLink(id));
    _connected_links.clear();
    _links.Clear();
    _removed_links.clear();
}

void MLT_Tunnel::_MaintainConnectedLinkList(uint32_t tick)
{
    // At most one link is dropped per call, so a larger excess shrinks over several calls. The
    // slowest goes, and unlike a lost link it is not kept as a backup.
    if(_connected_links.size() > MAX_CONNECTED_LINKS)
    {
        uint32_t slowest = *_connected_links.begin();
        for(uint32_t id : _connected_links)
            if(_ConnectedLink(id)->GetLatency() > _ConnectedLink(slowest)->GetLatency())
                slowest = id;
        _RemoveLink(slowest);
    }
    // Counted after the removal above. Access points are sent while there are one to three
    // connected links: with none there is no path to the peer, and with more no further links are
    // sought. A last send time of 0 means never sent, so the first one goes out without waiting.
    size_t connected = _connected_links.size();
    if(connected >= ACCESS_POINTS_MIN_LINKS && connected <= ACCESS_POINTS_MAX_LINKS &&
       (_last_access_points_time == 0 || _Now() > _last_access_points_time + ACCESS_POINTS_INTERVAL_MS))
        _SendAccessPointsPacket();
    if(tick % BACKUP_RETRY_TICKS == 0)
        _ReviveBackups(tick);
}

// Tries at most one relayed and one direct backup per turn, moving through each list as the turns
// pass. With two backups, tick 150 is turn 3 and picks entry 1, and tick 200 is turn 4 and picks
// entry 0.
void MLT_Tunnel::_ReviveBackups(uint32_t tick)
{
    uint32_t turn = tick / BACKUP_RETRY_TICKS;
    // Relayed backups are a last resort, tried only when nothing is connected.
    if(_connected_links.empty() && !_backup_relayed.empty())
    {
        uint32_t n = turn % _backup_relayed.size();
        // Both addresses are copied out of the deque, so the pointer to relay passed below does
        // not depend on the deque staying unchanged.
        auto [relay, destination] = _backup_relayed[n];
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_NORMAL,
                rt::String(rt::String_Ref("[MLT] Tunnel ") + _handle +
                           ": Trying to revive backup bouncer link " + n + ": " + tos(relay) + " -> " +
                           tos(destination)));
        CreateLinkAndSendHandshake(destination, &relay);
    }
    bool direct_connected = std::any_of(_connected_links.begin(), _connected_links.end(),
                                        [this](uint32_t id) { return _ConnectedLink(id)->IsDirect(); });
    // Direct backups are retried even while relayed links work, so that the tunnel can get back to
    // a direct path.
    if(!_backup_direct.empty() && !direct_connected)
    {
        uint32_t n = turn % _backup_direct.size();
        NetworkAddress destination = _backup_direct[n];
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_NORMAL,
                rt::String(rt::String_Ref("[MLT] Tunnel ") + _handle +
                           ": Trying to revive backup direct link " + n + ": " + tos(destination)));
        CreateLinkAndSendHandshake(destination, nullptr);
    }
}
} // namespace jxq
