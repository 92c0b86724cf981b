#pragma once
// jxq::MLT_MessageQueue: a tunnel's messages, both ways. Outgoing messages wait in priority order
// (lower values first, equal ones in the order queued) and are sent slice by slice as reliable
// MessageData; only the peer's MessageAcknowledge completes one. Incoming slices are assembled
// and a complete message is handed to the event handler once, then confirmed with one
// MessageAcknowledge; its id is remembered once that confirmation is acknowledged, so a repeated
// slice only gets a fresh acknowledgement.
//
// The bytes assembled at once are capped (64 MiB unless set otherwise): a first slice whose
// message would pass the cap allocates nothing, is logged and answered with a MessageReject,
// sent again when lost.
//
// Send records: a slice is kind = message id, aux = slice index; an acknowledgement this side
// sent is kind = message id, aux = ACK_AUX; a reject, aux = REJECT_AUX.
//
// Threads: every call comes with the tunnel's lock held; the event handler is called with it.
// On failure: a slice that does not fit is dropped; a failed send puts the slice back among the
// lost ones, clears an acknowledgement's flag or keeps a reject for a later retry.
#include "qmx_net/src/mlt/mlt_incoming_message.h"
#include "qmx_net/src/mlt/mlt_interfaces.h"
#include "qmx_net/src/mlt/mlt_outgoing_message.h"
#include "qmx_net/src/mlt/mlt_queued_data_source.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace jxq
{
class MLT_Tunnel;

class MLT_MessageQueue : public MLT_QueuedDataSource
{
public:
    static constexpr uint32_t FIRST_ID = 256;
    static constexpr uint32_t ACK_AUX = 0xFFFFFFFFu;
    static constexpr uint32_t REJECT_AUX = 0xFFFFFFFEu;
    static constexpr uint64_t DEFAULT_MAX_INCOMING_BYTES = 64ull << 20;

    // The tunnel owns the queue or outlives it.
    MLT_MessageQueue(MLT_Tunnel& tunnel, MLT_TunnelEventHandler* handler) : _tunnel(tunnel), _handler(handler)
    {
    }

    // False, queuing nothing, for an empty message. The bytes are lent until OnMessageSent.
    bool Queue(const uint8_t* data, uint32_t length, void* context, uint32_t priority);
    void SetMaxIncomingBytes(uint64_t bytes) { _max_incoming_bytes = bytes; }
    // The next id of the tunnel's counter, which its downloads share.
    uint32_t TakeId() { return _next_id++; }
    // Tunnel data of types MessageData, MessageAcknowledge and MessageReject.
    void OnRecvData(uint8_t type, const uint8_t* data, uint16_t len) override;

    // MLT_QueuedDataSource.
    void SendQueued(MLT_Tunnel& tunnel) override;
    bool OnSettled(uint32_t kind, uint32_t aux, bool acknowledged) override;
    bool HasWork() const override { return !_outgoing.empty(); }
    void OnPeerRestarted() override;
    void OnTunnelClosed() override;

    // For the status report.
    const std::multimap<uint32_t, std::shared_ptr<MLT_OutgoingMessage>>& Outgoing() const
    {
        return _outgoing;
    }
    const std::map<uint32_t, MLT_IncomingMessage>& Incoming() const { return _incoming; }

private:
    MLT_Tunnel& _tunnel;
    MLT_TunnelEventHandler* _handler;
    uint32_t _next_id = FIRST_ID;
    uint64_t _max_incoming_bytes = DEFAULT_MAX_INCOMING_BYTES;
    uint64_t _incoming_bytes = 0;
    std::multimap<uint32_t, std::shared_ptr<MLT_OutgoingMessage>> _outgoing; // by priority
    std::map<uint32_t, MLT_IncomingMessage> _incoming;
    std::set<uint32_t> _finished;
    // Finished ids whose fresh acknowledgement was lost. They go with the next service, not from
    // the settling itself: the close settles everything as lost, and a packet sent then would be
    // settled as lost again, round after round.
    std::set<uint32_t> _reacknowledge;
    // Rejected ids whose reject was lost or failed to go, sent again with the next service in the
    // same way: the sender, its slices all acknowledged, waits for nothing else.
    std::set<uint32_t> _resend_rejects;

    void _OnRecvMessageData(const uint8_t* data, uint16_t len);
    // Ends the outgoing message of the id with OnMessageSent(delivered); false when unknown.
    bool _EndOutgoing(uint32_t id, bool delivered);
    std::shared_ptr<MLT_OutgoingMessage> _FindOutgoing(uint32_t id) const;
    bool _SendAcknowledges();
    void _SendMessages();
    bool _SendAcknowledge(uint32_t id);
    void _SendReject(uint32_t id);
    bool _SendAgain(std::set<uint32_t>& ids, uint8_t type, uint32_t aux);
    void _DropIncoming(std::map<uint32_t, MLT_IncomingMessage>::iterator message);
};

// The tunnel-data packets of messages; false when the tunnel refused the send.
bool SendMessageIdPacket(MLT_Tunnel& tunnel, uint8_t type, uint32_t id, uint32_t aux);
bool SendMessageDataPacket(MLT_Tunnel& tunnel, uint32_t id, uint32_t length, uint32_t index,
                           const uint8_t* slice, uint16_t slice_len);
} // namespace jxq
