#pragma once
// osn::NodeReceiveRoad: where a ready node hands every envelope the relay accepted: unsealing it
// for the signed-in user, finding the conversation it belongs to, and handing the message to the
// application modules and the pages' message callback. The node asks it only once a signed-in
// user has finished its start-up; before that an envelope only has its media offloads looked for.
//
// Threads: OnEnvelopeRecv on the relay's delivery threads, several at once.
// On failure: answers false for an envelope it did not take.
#include "qmx_net/src/mrc/mrc_envelope.h"
#include "qmx_net/src/mrc/mrc_recv_context.h"

namespace osn
{
class NodeReceiveRoad
{
public:
    virtual ~NodeReceiveRoad() = default;
    virtual bool OnEnvelopeRecv(const jxq::MrcEnvelope& envelope, jxq::MrcRecvContext& context) = 0;
};
} // namespace osn
