// MLT_Tunnel: sending tunnel data on a link, and recording reliable packets.
#include "qmx_net/src/mlt/mlt_file_queue.h"
#include "qmx_net/src/mlt/mlt_queued_data_source.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"

#include <cstring>

namespace jxq
{
MLT_Tunnel::LinkPtr MLT_Tunnel::_BestLink() const
{
    LinkPtr choice;
    for(uint32_t id : _connected_links)
    {
        const LinkPtr& link = _links_by_id.at(id);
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
            if((sent = _links_by_id.at(id)->SendPacket(data, len, false, false)))
                break;
    }
    else if(LinkPtr link = _BestLink())
        sent = link->SendPacket(data, len, false, false);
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
    if(_queue && !_IsSendWindowFull())
        _queue->SendQueued(*this);
    _files->SendSlices();
}
} // namespace jxq
