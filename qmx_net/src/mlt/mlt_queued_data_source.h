#pragma once
// jxq::MLT_QueuedDataSource: what feeds a tunnel's reliable data packets and learns how each
// settled. The tunnel asks it to send whenever its send window may have room, and hands it every
// reliable packet of its kinds (ids from 256) once, acknowledged or lost; it decides what to send
// again. The message and file queues plug in here.
//
// Threads: called by the tunnel with the tunnel's lock held.
// On failure: a send the tunnel refuses stays with the source; one it answered true whose datagram
// then failed in its batch (MLT_Tunnel::_SendQueuedData) comes back through OnSettled as lost,
// without counting as a loss, its serial unspent.
#include <cstdint>

namespace jxq
{
class MLT_Tunnel;

class MLT_QueuedDataSource
{
public:
    // Send through MLT_Tunnel::_SendTunnelData while MLT_Tunnel::_IsSendWindowFull is false; stop
    // at the first refused send.
    virtual void SendQueued(MLT_Tunnel& tunnel) = 0;
    // A packet of kind `kind` (from 256) with aux value `aux`; answers whether it still names
    // something this source knows, which counts as progress when acknowledged.
    virtual bool OnSettled(uint32_t kind, uint32_t aux, bool acknowledged) = 0;
    // Something waits to be sent or settled.
    virtual bool HasWork() const = 0;
    // The peer restarted its end: packets not yet settled are forgotten without settling, so
    // what they carried must be sent again.
    virtual void OnPeerRestarted() = 0;
    // The tunnel closed: drop everything queued.
    virtual void OnTunnelClosed() = 0;
    // Received tunnel data of a type the tunnel itself does not handle (messages and files).
    virtual void OnRecvData(uint8_t /*type*/, const uint8_t* /*data*/, uint16_t /*len*/) {}

protected:
    ~MLT_QueuedDataSource() = default;
};
} // namespace jxq
