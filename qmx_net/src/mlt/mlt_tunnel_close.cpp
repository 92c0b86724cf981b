// MLT_Tunnel: closing.
#include "qmx_net/src/mlt/mlt_file_queue.h"
#include "qmx_net/src/mlt/mlt_queued_data_source.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"

namespace jxq
{
void MLT_Tunnel::Close(bool closed_by_peer, bool send_close_packet)
{
    os::CriticalSection::Holder hold(_lock);
    if(_state == STATE_CLOSED)
        return;
    // Unsettled packets are handed back to their owners as lost first, while the queues have not
    // yet been told of the close.
    _PerformNextAckCheck(true, true);
    if(send_close_packet)
        _SendCloseTunnelPacket();
    // Links go only after the close packet, which needs them to reach the peer.
    _DropAllLinks(true);
    bool was_connected = _state == STATE_CONNECTED;
    // Set before the handler runs, so a Close called from inside it returns at once.
    _state = STATE_CLOSED;
    if(was_connected)
        _create_info.event_handler->OnDisconnected(GetTunnelHandle(), closed_by_peer);
    if(_queue)
        _queue->OnTunnelClosed();
    _files->OnTunnelClosed();
}

void MLT_Tunnel::_SendCloseTunnelPacket()
{
    MLT_Packet::PKT_TUNNEL_DATA_HEADER header{};
    header.type = MLT_Packet::TDT_CLOSE_TUNNEL;
    _SendTunnelData(reinterpret_cast<uint8_t*>(&header), sizeof(header), false, true,
                    MLT_Packet::TDT_CLOSE_TUNNEL, 0);
}
} // namespace jxq
