// MLT_Tunnel: sending tunnel data on a link, and recording reliable packets.
#include "qmx_net/src/held_sends.h"
#include "qmx_net/src/mlt/mlt_file_queue.h"
#include "qmx_net/src/mlt/mlt_queued_data_source.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"

#include <algorithm>
#include <cstring>

namespace jxq
{
MLT_Tunnel::LinkPtr MLT_Tunnel::_BestLink() const
{
    LinkPtr choice;
    for(uint32_t id : _connected_links)
    {
        const LinkPtr& link = _ConnectedLink(id);
        if(!choice || PreferLinkA(link, choice))
            choice = link;
    }
    return choice;
}

bool MLT_Tunnel::_SendTunnelData(uint8_t* data, uint16_t len, bool reliable, bool try_all_links,
                                 uint32_t kind, uint32_t aux, bool files)
{
    // Every slot holds an unsettled packet: reusing one would lose its record, so the send waits.
    if(reliable && _next_serial - _window_base >= WINDOW_SLOTS)
        return false;
    // Without data (a BatchAck too long to send) the packet goes out bare.
    if(data && len >= sizeof(MLT_Packet::PKT_TUNNEL_DATA_HEADER))
    {
        MLT_Packet::PKT_TUNNEL_DATA_HEADER header;
        std::memcpy(&header, data, sizeof(header));
        header.serial = reliable ? _next_serial : MLT_Packet::UNKNOWN_ID;
        header.ack = _window_base;
        std::memcpy(data, &header, sizeof(header));
    }
    else
        len = 0;

    bool sent = false;
    if(try_all_links)
    {
        for(uint32_t id : _connected_links)
            if((sent = _ConnectedLink(id)->SendPacket(data, len, false, false)))
                break;
    }
    else if(LinkPtr link = _BestLink())
    {
        // The bulk's batch may hold a reliable packet on a direct link, whose answer is then taken
        // back if it fails; not one asking for a heartbeat, which the link notes only once sent.
        HeldSends::HoldNext(_holding && reliable && link->IsDirect() && !link->_NeedsToRequestHeartbeat());
        sent = link->SendPacket(data, len, false, false);
        HeldSends::HoldNext(false);
    }
    if(sent && reliable)
    {
        _records[_next_serial % WINDOW_SLOTS] = {PAS_SENT, kind, aux, uint32_t(_Now() - _creation_time),
                                                 files};
        _next_serial++;
        _in_flight++;
    }
    return sent;
}

void MLT_Tunnel::_SendQueuedData()
{
    if(_state != STATE_CONNECTED)
        return;
    // Requests and confirmations are small and unblock a whole block each; the served slices,
    // the bulk, go last.
    _files->SendRequests();
    _files->SendRejects();
    // The bulk leaves in batches of datagrams.
    HeldSends batch(*_core);
    _holding = batch.IsHolding();
    if(_queue && !_IsSendWindowFull())
        _queue->SendQueued(*this);
    _files->SendSlices();
    _holding = false;
    _TakeBack(batch.Close());
}

void MLT_Tunnel::_TakeBack(uint32_t count)
{
    const uint32_t first = _next_serial - count;
    for(uint32_t serial = first; serial != _next_serial; serial++)
    {
        SendRecord& r = _records[serial % WINDOW_SLOTS];
        r.status = PAS_SETTLED;
        _HandBack(r, false);
    }
    _in_flight -= std::min(_in_flight, count);
    _next_serial = first;
}
} // namespace jxq
