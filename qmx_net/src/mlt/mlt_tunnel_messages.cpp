// MLT_Tunnel: its entry to the message queue.
#include "qmx_net/src/mlt/mlt_message_queue.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"

namespace jxq
{
bool MLT_Tunnel::QueueMessageSend(const uint8_t* data, uint32_t length, void* context, uint32_t priority)
{
    os::CriticalSection::Holder hold(_lock);
    if(_state == STATE_CLOSED || !_messages->Queue(data, length, context, priority))
        return false;
    // Sends at once what the window and the links allow. True means only that the queue took the
    // message: while the tunnel is not connected, _SendQueuedData returns without sending.
    _SendQueuedData();
    return true;
}

void MLT_Tunnel::SetMaxIncomingMessageBytes(uint64_t bytes)
{
    os::CriticalSection::Holder hold(_lock);
    _messages->SetMaxIncomingBytes(bytes);
}
} // namespace jxq
