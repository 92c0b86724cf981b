#pragma once
// osn::MessageDisassembler: reads an envelope the relay has unsealed for the signed-in user:
// settles who sent it (0 the user, on any device; -2 a stranger known only by a greeting; else
// the sender's handle), marks the contacts it came from or went to as active, and builds the
// decoded message the node hands to its apps: the fixed fields, the content record, then the
// media hash list (total and first-list counts, then 32-byte hashes), in one block.
//
// The node keeps one per receiving thread; Clear runs before each envelope.
//
// Threads: one thread at a time per object.
// On failure: HandleControlMessage answers false when the relay's control handling refuses the
// envelope; GetOsnMessage null when nothing is unsealed.
#include "qmx_net/src/mrc/mrc_message_disassembler.h"
#include "qmx_vyra/src/base/messaging_node.h"

#include <cstdint>
#include <vector>

namespace osn
{
class MessageDisassembler : public jxq::MrcMessageDisassembler
{
public:
    explicit MessageDisassembler(MessagingNode& node);

    // After the relay's Unseal succeeded.
    bool HandleControlMessage(jxq::MrcRecvContext& context);
    // Built once per envelope; the disassembler's until Clear.
    const osn_message* GetOsnMessage(const jxq::MrcRecvContext& context);
    osn_contact GetSender() const { return _sender; }
    void Clear();

private:
    MessagingNode& _node;
    std::vector<uint8_t> _message; // its memory stays across envelopes
    osn_contact _sender = CONTACT_UNASSIGNED;

    // Stamps the contact's last-sent time as the book's UpdateLastSent does.
    void _MarkActive(const ContactBase* record);
};
} // namespace osn
