#pragma once
// What every relay fuzz target checks of a delivered message: a whole message of valid size and
// proof of work, under its own id.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/mrc/mrc_message.h"
#include "qmx_net/src/mrc/mrc_recv_context.h"

namespace fuzz
{
inline bool CheckDelivery(const jxq::MrcMessage* m, jxq::MrcRecvContext& context)
{
    Check(m->IsValidSize(int(m->GetSize())) && m->IsValidPow());
    Check(context.MessageId == m->GetHashValue());
    return true;
}
} // namespace fuzz
