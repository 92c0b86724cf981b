#pragma once
// osn::ReceiveRoad: the node's road for every envelope the relay accepts once a signed-in user is
// ready. It unseals the envelope for the user with a parser of the delivering thread, lets the
// relay's control step and the user's social flags refuse it, drops call signalling that a replay
// brings back, and decides the conversations it belongs to:
//   - a first contact from a stranger: -2, shown whatever the view;
//   - from another device of the user: a cast under its community or -3 (every user contact); a
//     group's message under the group; a list's under each recipient, once each;
//   - from someone else: under the group, else under the sender, but not from a person whose
//     relationship bits are all clear.
// A message from a hidden address keeps only its header (system messages from one are dropped).
// A message the push service handed in (source 4) tells the caller's result record where it went.
// Devices that say how they can be reached are told to the peer tunnels; a contact's file-source
// request makes the node punch holes towards the contact only when it will be answered.
//
// Handler 0 (OnSysMessage) answers a contact's file-source request of the last 10 minutes when
// the tunnels serve the file to that contact.
//
// Threads: OnEnvelopeRecv on the relay's delivery threads and the push-data caller's, several at
// once; each thread keeps one parser per road for its life.
// On failure: answers false for an envelope it did not take; nothing is logged.
#include "qmx_vyra/src/base/message_disassembler.h"
#include "qmx_vyra/src/nodes/node_receive_road.h"

#include <cstdint>

struct osn_push_result;

namespace osn
{
class QuorvelFullNode;
struct Contact;

class ReceiveRoad final : public NodeReceiveRoad
{
public:
    ReceiveRoad(QuorvelFullNode& node, MessagingNode& messaging);
    ReceiveRoad(const ReceiveRoad&) = delete;
    ReceiveRoad& operator=(const ReceiveRoad&) = delete;

    bool OnEnvelopeRecv(const jxq::MrcEnvelope& envelope, jxq::MrcRecvContext& context) override;
    // The handler of the system application (entry 0 of the node's handler table); false always.
    static bool OnSysMessage(void* road, osn_contact sender, const osn_message* message);

private:
    QuorvelFullNode& _node;
    MessagingNode& _messaging;
    const uint64_t _serial; // keys the threads' parsers, unlike an address that a later road reuses

    MessageDisassembler& _Parser();
    void _SetCommunityOfSwarm(jxq::MrcRecvContext& context) const;
    bool _FlagsAllow(uint16_t action) const;
    // A message on its way: the parser that unsealed it, the decoded message, and the result record
    // of a push (null for other sources).
    struct Arrival
    {
        MessageDisassembler& parser;
        const osn_message* message;
        osn_push_result* record;
    };
    bool _FromMyOtherDevice(const Arrival& arrival, const ContactBase* peer, const ContactBase* group);
    bool _FromSomeoneElse(const Arrival& arrival, const ContactBase* peer, const ContactBase* group);
    void _ObserveAccessPoints(const MessageDisassembler& parser, osn_contact contact, int64_t time) const;
    void _PunchHoles(const MessageDisassembler& parser) const;
    // Hands the message, or its header alone for a hidden sender, to the node's dispatch, and tells
    // a push's result record.
    void _Deliver(osn_contact handle, const Arrival& arrival, bool in_view);
    bool _IsHidden(osn_contact handle, const osn_message* message) const;
    bool _InView(const ContactBase* record) const;
    // A contact's file-source request of the last 10 minutes for a file served to that contact.
    bool _WillAnswerFileSource(osn_contact sender, const osn_message& message) const;
};
} // namespace osn
