// Envelopes from the swarm that pass the size check, opened for A and for B (and, as a community
// envelope, in their community): unsealing never reads outside the envelope or its own buffers,
// and what it hands out lies inside them.
#include "fuzz/fuzz_check.h"
#include "fuzz/qmx_net/mrc/mrc_unseal_world.h"
#include "qmx_net/src/mrc/mrc_message_disassembler.h"

#include <vector>

namespace
{
void _Open(mrc_test::RelayUser& user, const jxq::MrcEnvelope* e, uint64_t community)
{
    jxq::MrcMessageDisassembler d(user.relay);
    jxq::MrcRecvContext context(0, jxq::MrcRecvContext::SOURCE_PEER, nullptr, community);
    if(!d.Unseal(e, context))
    {
        fuzz::Check(!d.IsUnsealed() && !d.HasContent() && !d.GetGreeting());
        return;
    }
    d.ResolveAllRecipients();
    if(d.HasContent())
    {
        volatile uint8_t sum = d.GetContentType();
        for(uint32_t i = 0; i < d.GetContentLength(); i++)
            sum = uint8_t(sum + d.GetContentData()[i]);
    }
    uint32_t count;
    d.GetMediaOffloads(count);
    if(const jxq::MrcAttachmentGreeting* g = d.GetGreeting())
        fuzz::Check(g->Size == 66 || (g->Size >= 69 && g->Size <= 133));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size < 15 || size > 1 << 16)
        return 0;
    // A copy exactly as long as the input, so any read past it shows under the address sanitizer.
    std::vector<uint8_t> bytes(data, data + size);
    const auto* e = reinterpret_cast<const jxq::MrcEnvelope*>(bytes.data());
    if(!e->VerifySize(uint32_t(size)))
        return 0;
    fuzz::UnsealWorld& w = fuzz::UnsealWorld::Get();
    _Open(*w.users.a, e, 0);
    _Open(*w.users.b, e, 0);
    if(e->GetType() == jxq::MRC_ENVELOPE_COMMUNITY)
    {
        _Open(*w.users.a, e, w.community_in_a);
        _Open(*w.users.b, e, w.community_in_b);
    }
    return 0;
}
