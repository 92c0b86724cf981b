/*
 * Moves a tunnel's messages in both directions: queued ones go out as slices, and arriving slices
 * are checked, assembled, delivered and confirmed. SendQueued is the regular service, which sends
 * owed rejects and acknowledgements before it spends what is left of the send window on slices.
 * Each send carries an id and an aux value that come back through OnSettled, and there a loss
 * becomes work for the next service. An incoming message thus moves from _incoming to _finished
 * only when its acknowledgement has itself been acknowledged. An outgoing one leaves _outgoing
 * through _EndOutgoing, whether acknowledged, rejected or cut off by the close.
 */
#include "qmx_net/src/mlt/mlt_message_queue.h"

#include "qmx_net/src/mlt/mlt_packet.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"
#include "qmx_net/src/net_log.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace jxq
{
namespace
{
constexpr uint32_t HEADER = sizeof(MLT_Packet::PKT_TUNNEL_DATA_HEADER);
using SliceHeader = MLT_Packet::PKT_MESSAGE_DATA_SLICE;
constexpr uint32_t SLICE_AT = HEADER + sizeof(SliceHeader);

uint32_t ReadU32(const uint8_t* at)
{
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

void WriteHeader(uint8_t* packet, uint8_t type)
{
    MLT_Packet::PKT_TUNNEL_DATA_HEADER header{0, 0, type};
    std::memcpy(packet, &header, HEADER);
}
} // namespace

// The id and aux are handed to the tunnel beside the packet as its send record; only the id
// travels to the peer. The aux is what lets OnSettled tell a reject from an acknowledgement.
bool SendMessageIdPacket(MLT_Tunnel& tunnel, uint8_t type, uint32_t id, uint32_t aux)
{
    uint8_t packet[HEADER + 4];
    WriteHeader(packet, type);
    std::memcpy(packet + HEADER, &id, 4);
    return tunnel.GetState() != MLT_Tunnel::STATE_CLOSED &&
           tunnel._SendTunnelData(packet, sizeof(packet), true, false, id, aux);
}

bool SendMessageDataPacket(MLT_Tunnel& tunnel, uint32_t id, uint32_t length, uint32_t index,
                           const uint8_t* slice, uint16_t slice_len)
{
    // Sized for a full slice, so slice_len must not exceed SLICE_SIZE; PullNextSlice keeps to
    // that. Only the used part is sent.
    uint8_t packet[SLICE_AT + MLT_OutgoingMessage::SLICE_SIZE];
    WriteHeader(packet, MLT_Packet::TDT_MESSAGE_DATA);
    const SliceHeader slice_header = {id, length, index};
    std::memcpy(packet + HEADER, &slice_header, sizeof(slice_header));
    std::memcpy(packet + SLICE_AT, slice, slice_len);
    return tunnel.GetState() != MLT_Tunnel::STATE_CLOSED &&
           tunnel._SendTunnelData(packet, uint16_t(SLICE_AT + slice_len), true, false, id, index);
}

bool MLT_MessageQueue::Queue(const uint8_t* data, uint32_t length, void* context, uint32_t priority)
{
    if(length == 0)
        return false;
    // Taken after the length check, so a refused message uses up no id.
    uint32_t id = TakeId();
    _outgoing.emplace(priority, std::make_shared<MLT_OutgoingMessage>(data, length, context, priority, id));
    return true;
}

void MLT_MessageQueue::SendQueued(MLT_Tunnel&)
{
    if(_SendAcknowledges())
        _SendMessages();
}

bool MLT_MessageQueue::_SendAcknowledge(uint32_t id)
{
    return SendMessageIdPacket(_tunnel, MLT_Packet::TDT_MESSAGE_ACKNOWLEDGE, id, ACK_AUX);
}

void MLT_MessageQueue::_SendReject(uint32_t id)
{
    // No state is kept for a rejected message besides this set, so a failed send must be noted
    // here or the sender would never hear of it.
    if(!SendMessageIdPacket(_tunnel, MLT_Packet::TDT_MESSAGE_REJECT, id, REJECT_AUX))
        _resend_rejects.insert(id);
}

// Sends an id packet for each of the ids, dropping those sent; true while the window has room.
bool MLT_MessageQueue::_SendAgain(std::set<uint32_t>& ids, uint8_t type, uint32_t aux)
{
    // The erase is the loop's step and runs only after a successful send, so the id that met a
    // full window or a refusal stays in the set for the next service.
    for(auto id = ids.begin(); id != ids.end(); id = ids.erase(id))
        if(_tunnel._IsSendWindowFull() || !SendMessageIdPacket(_tunnel, type, *id, aux))
            return false;
    return true;
}

// True while the window has room for more.
bool MLT_MessageQueue::_SendAcknowledges()
{
    if(!_SendAgain(_resend_rejects, MLT_Packet::TDT_MESSAGE_REJECT, REJECT_AUX) ||
       !_SendAgain(_reacknowledge, MLT_Packet::TDT_MESSAGE_ACKNOWLEDGE, ACK_AUX))
        return false;
    for(auto& [id, message] : _incoming)
    {
        if(_tunnel._IsSendWindowFull())
            return false;
        if(!message.IsComplete() || message.acknowledging)
            continue;
        // While raised, the flag keeps later services from sending a second acknowledgement. A
        // failed send lowers it at once, a lost one in OnSettled, and either way the next pass
        // picks the message up again.
        message.acknowledging = true;
        if(!_SendAcknowledge(id))
        {
            message.acknowledging = false;
            return false;
        }
    }
    return !_tunnel._IsSendWindowFull();
}

void MLT_MessageQueue::_SendMessages()
{
    // A message gives up its sendable slices before the next one gets a turn. One whose slices are
    // in flight yields nothing and lets the following messages use the window.
    for(auto& entry : _outgoing)
    {
        MLT_OutgoingMessage& message = *entry.second;
        const uint8_t* slice;
        uint16_t len;
        uint32_t index;
        while(!_tunnel._IsSendWindowFull() && message.PullNextSlice(slice, len, index))
            if(!SendMessageDataPacket(_tunnel, message.GetId(), message.GetLength(), index, slice, len))
            {
                // PullNextSlice has already counted the slice as in flight, and no settlement will
                // come for a packet that was refused, so it is put back by hand.
                message.OnSliceLost(index);
                return;
            }
        if(_tunnel._IsSendWindowFull())
            return;
    }
}

void MLT_MessageQueue::OnRecvData(uint8_t type, const uint8_t* data, uint16_t len)
{
    if(type == MLT_Packet::TDT_MESSAGE_DATA)
        return _OnRecvMessageData(data, len);
    if((type != MLT_Packet::TDT_MESSAGE_ACKNOWLEDGE && type != MLT_Packet::TDT_MESSAGE_REJECT) ||
       len != HEADER + 4)
        return;
    uint32_t id = ReadU32(data + HEADER);
    bool delivered = type == MLT_Packet::TDT_MESSAGE_ACKNOWLEDGE;
    // An id that is no longer queued, as with a repeated acknowledgement, ends nothing and logs
    // nothing.
    if(_EndOutgoing(id, delivered) && !delivered)
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_NORMAL,
                rt::String(rt::String_Ref("message ") + id + " rejected by receiver."));
}

void MLT_MessageQueue::_OnRecvMessageData(const uint8_t* data, uint16_t len)
{
    // A packet too short for the slice header reads as length 0, which the check below refuses, so
    // no field is read past its end.
    uint32_t length = len >= SLICE_AT ? ReadU32(data + HEADER + offsetof(SliceHeader, messageLength)) : 0;
    uint32_t index = len >= SLICE_AT ? ReadU32(data + HEADER + offsetof(SliceHeader, sliceIndex)) : 0;
    // The packet must be exactly as long as its slice calls for: in a message of 3000 bytes slices
    // 0 and 1 carry 1280 bytes and slice 2 carries 440. At least one byte is required, so index 2
    // of a 2560-byte message, with 0 bytes left, is refused.
    if(len < SLICE_AT + 1 || length == 0 ||
       len != SLICE_AT + std::min<uint32_t>(length - index * MLT_OutgoingMessage::SLICE_SIZE,
                                            MLT_OutgoingMessage::SLICE_SIZE))
    {
        _tunnel._LogInvalid("MessageData");
        return;
    }
    uint32_t id = ReadU32(data + HEADER + offsetof(SliceHeader, messageId));
    // Checked before _incoming, where the id no longer is: a late slice would otherwise open the
    // message anew and could have it delivered twice.
    if(_finished.count(id))
    {
        _SendAcknowledge(id);
        return;
    }
    // The announced length is charged whole at the first slice, so later slices need no check
    // against the cap. With 60 MiB charged and the default cap of 64, a message of 4 MiB still
    // fits and one of 5 MiB is rejected.
    auto message = _incoming.find(id);
    if(message == _incoming.end())
    {
        // The peer must not size our allocation at will.
        if(_incoming_bytes + length > _max_incoming_bytes)
        {
            JXQ_LOG(os::LOG_CONSOLE | os::LOG_WARNING,
                    rt::String(rt::String_Ref("[MLT] Incoming message ") + id + " of " + length +
                               " bytes passes the limit of " + _max_incoming_bytes + " bytes; rejected"));
            _SendReject(id);
            return;
        }
        message = _incoming.try_emplace(id, id, length).first;
        if(!message->second.IsAllocated())
        {
            // Erased directly and not through _DropIncoming, because its length has not been added
            // to _incoming_bytes yet.
            _incoming.erase(message);
            _SendReject(id);
            return;
        }
        _incoming_bytes += length;
    }
    MLT_IncomingMessage& m = message->second;
    // Read before the slice goes in, so that delivery happens only on the step from incomplete to
    // complete and not for a repeated slice.
    bool was_complete = m.IsComplete();
    if(!m.OnRecvMessageSlice(index, data + SLICE_AT, uint16_t(len - SLICE_AT)))
        return;
    _tunnel._NoteProgress();
    if(was_complete || !m.IsComplete())
        return;
    // The handler has the message before its acknowledgement is sent, so the peer is not told of a
    // delivery that has yet to happen.
    if(_handler)
        _handler->OnMessageReceived(m.GetData(), m.GetLength());
    if(!m.acknowledging)
    {
        m.acknowledging = true;
        if(!_SendAcknowledge(id))
            m.acknowledging = false;
    }
}

// The aux value decides what was settled. Slice indices cannot collide with the two reserved
// values: the longest message, 4294967295 bytes, has 3355444 slices, far below REJECT_AUX.
bool MLT_MessageQueue::OnSettled(uint32_t kind, uint32_t aux, bool acknowledged)
{
    if(aux == REJECT_AUX)
    {
        if(!acknowledged)
            _resend_rejects.insert(kind);
        return false;
    }
    if(aux != ACK_AUX)
    {
        // The peer's answer may have ended the message while some of its slices were still in
        // flight; their settlements then find nothing.
        std::shared_ptr<MLT_OutgoingMessage> message = _FindOutgoing(kind);
        if(!message)
            return false;
        acknowledged ? message->OnSliceAcked(aux) : message->OnSliceLost(aux);
        return true;
    }
    // Must come before the search in _incoming: a finished id has no entry there and would be
    // reported as a bug.
    if(_finished.count(kind))
    {
        if(!acknowledged)
            _reacknowledge.insert(kind);
        return true;
    }
    auto message = _incoming.find(kind);
    if(message == _incoming.end() || !message->second.IsComplete())
    {
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_NORMAL,
                rt::String(rt::String_Ref("[MLT] BUG!!! MessageAcknowledge packet for incoming message ") +
                           kind + " was sent and " + (acknowledged ? "acked" : "lost") +
                           (message == _incoming.end() ? " but the message doesn't exist."
                                                       : " but the received message is not complete yet.")));
        return false;
    }
    if(!acknowledged)
    {
        message->second.acknowledging = false;
        return true;
    }
    // The peer now has the acknowledgement, so the buffer can go and its bytes return to the cap;
    // the id alone stays, to recognise repeated slices.
    _finished.insert(kind);
    _DropIncoming(message);
    return true;
}

// Forgets the receiving side and starts the sending side over under the same ids. An id left in
// _finished would have a new message of that id acknowledged without being delivered.
void MLT_MessageQueue::OnPeerRestarted()
{
    // Dropped one at a time, so that _incoming_bytes falls back to 0 with them.
    while(!_incoming.empty())
        _DropIncoming(_incoming.begin());
    _finished.clear();
    _reacknowledge.clear();
    _resend_rejects.clear();
    for(auto& entry : _outgoing)
        entry.second->ResetProgress();
}

void MLT_MessageQueue::OnTunnelClosed()
{
    // _EndOutgoing erases the entry, so each round starts from the new front. The handler hears of
    // each message as not delivered, which ends the loan of its bytes.
    while(!_outgoing.empty())
        _EndOutgoing(_outgoing.begin()->second->GetId(), false);
}

std::shared_ptr<MLT_OutgoingMessage> MLT_MessageQueue::_FindOutgoing(uint32_t id) const
{
    // The map is ordered by priority, so an id can only be found by a scan.
    for(const auto& entry : _outgoing)
        if(entry.second->GetId() == id)
            return entry.second;
    return nullptr;
}

bool MLT_MessageQueue::_EndOutgoing(uint32_t id, bool delivered)
{
    for(auto entry = _outgoing.begin(); entry != _outgoing.end(); ++entry)
        if(entry->second->GetId() == id)
        {
            // Taken out of the queue before the handler is called, so the handler meets a queue
            // without it; this pointer keeps the message alive for GetContext.
            std::shared_ptr<MLT_OutgoingMessage> message = std::move(entry->second);
            _outgoing.erase(entry);
            _tunnel._NoteProgress();
            if(_handler)
                _handler->OnMessageSent(message->GetContext(), delivered);
            return true;
        }
    return false;
}

void MLT_MessageQueue::_DropIncoming(std::map<uint32_t, MLT_IncomingMessage>::iterator message)
{
    // _incoming_bytes is the sum of the lengths in _incoming, so an entry that was charged must
    // leave through here, its length read before the erase.
    _incoming_bytes -= message->second.GetLength();
    _incoming.erase(message);
}
} // namespace jxq
