// MLT_Tunnel: the receive path up to the reliable transport, and the peer's session ids.
#include "qmx_net/src/mlt/mlt_file_queue.h"
#include "qmx_net/src/mlt/mlt_queued_data_source.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"
#include "qmx_net/src/net_log.h"

namespace jxq
{
namespace
{
char Compare(uint64_t a, uint64_t b) { return a < b ? '<' : a == b ? '=' : '>'; }
} // namespace

void MLT_Tunnel::OnRecv(MLT_IncomingPacketParser& packet, const NetworkAddress& sender,
                        const NetworkAddress* relay)
{
    _PrefetchReceiveState();
    // Runs before the lock is taken, so a packet whose body does not parse returns without waiting
    // for the tunnel's lock.
    if(!packet.ParseBody(_create_info.cipher_key))
        return;
    os::CriticalSection::Holder hold(_lock);
    const MLT_Packet::PKT_PLAIN_HEADER& header = *packet.GetPlainHeader();
    bool notify = false, accept_data = false;
    // Has to come before the link lookup: a newer peer session calls _DropAllLinks, and a link
    // looked up earlier could be one of those.
    if(!_ProcessIncomingSessionId(header.senderSessionId, header.receiverSessionId, notify, accept_data))
        return;
    _peer_tunnel_id = header.senderTunnelId;

    LinkPtr link;
    if(header.receiverLinkId != MLT_Packet::UNKNOWN_ID)
        if(const LinkPtr* known = _links.FindById(header.receiverLinkId))
            link = *known, link->_SetPeerKnowsUs();
    // Reached when the packet names no link of ours or one that is not in the table; the new link
    // is made from the addresses the packet came by.
    if(!link)
        link = _CreateLink(sender, relay);
    if(!link)
        return;
    link->OnRecv(packet);
    if(notify)
        _SendBatchAckPacket(true);
    if(accept_data && packet.GetTunnelData() && packet.GetTunnelDataLen())
        _OnRecvTunnelData(packet.GetTunnelData(), packet.GetTunnelDataLen());
}

// Compares s with the peer session we hold and r, the peer's idea of our session, with our own; a
// larger id counts as newer. With own 7 and peer 5: s=5, r=7 passes with data; s=5, r=6 passes
// without data but sets notify; s=6, r=7 first resets to the new session; s=4 or r=8 is rejected.
bool MLT_Tunnel::_ProcessIncomingSessionId(uint64_t s, uint64_t r, bool& notify, bool& accept_data)
{
    if(s == MLT_Packet::UNKNOWN_SESSION)
        return false;
    const uint64_t own = _own_session_id;
    notify = false;
    if(r == MLT_Packet::UNKNOWN_SESSION)
    {
        notify = true;
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_NORMAL,
                rt::String(rt::String_Ref("[MLT] Tunnel ") + _handle +
                           ": Destination doesn't know our session id " + own + ". Will notify"));
        // An unknown id is treated as the current one, so the checks below pass and the data is
        // accepted, unlike data sent to an older session.
        r = own;
    }
    // First contact adopts the id directly; the comparisons below then find it equal and no
    // session reset runs.
    if(_peer_session_id == MLT_Packet::UNKNOWN_SESSION)
        _peer_session_id = s;
    if(_peer_session_id > s || r > own)
    {
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_WARNING,
                rt::String(rt::String_Ref("[MLT] Tunnel ") + _handle +
                           ": Invalid session ids received. local: " + own + " " + Compare(own, r) + " " + r +
                           ", destination: " + _peer_session_id + " " + Compare(_peer_session_id, s) + " " +
                           s));
        return false;
    }
    if(r < own)
    {
        notify = true;
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_NORMAL,
                rt::String(rt::String_Ref("[MLT] Tunnel ") + _handle +
                           ": Destination knows an older value (" + r + ") of our session id " + own +
                           ". Will notify."));
    }
    accept_data = r == own;
    if(_peer_session_id < s)
    {
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_NORMAL,
                rt::String(rt::String_Ref("[MLT] Tunnel ") + _handle +
                           ": Destination has a newer session id " + s + " than we know (" +
                           _peer_session_id + "). Will update."));
        _OnDestinationSessionIdChange(s);
    }
    return true;
}

void MLT_Tunnel::_OnDestinationSessionIdChange(uint64_t new_id)
{
    // Empties the send window without rewinding the serials: with base 40 and next 55, the 15 open
    // packets are given up and the next one still goes out as 55.
    _window_base = _next_serial;
    _in_flight = 0;
    // Without this, low serials from the new session would fall below the old window start and be
    // turned away as old.
    _ResetRecvBuffer();
    _DropAllLinks(false);
    if(_queue)
        _queue->OnPeerRestarted();
    _files->OnPeerRestarted();
    _peer_session_id = new_id;
    // A newer peer session reopens a closed tunnel. This has to happen before OnRecv passes on the
    // packet's data, which _OnRecvTunnelData ignores in the closed state.
    if(_state == STATE_CLOSED)
        _state = STATE_DISCONNECTED;
}
} // namespace jxq
