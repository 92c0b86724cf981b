// The node's receive road for a signed-in user who has one contact: byte 0 picks where the
// envelope comes from (peer, replay, new swarm, own broadcast, push, cloud); with bit 7 of byte 1
// set the rest is a content (kind byte 2, application byte 3 and action byte 4, then the payload)
// that the user seals to the contact, played back as a copy from another device; otherwise the
// rest is an envelope from the swarm, handed on once it passes the size check, as the relay does.
// The road must answer without crashing, and hand nothing on for what does not unseal.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/base/message_assembler.h"
#include "tests/qmx_vyra/src/nodes/signed_in_node.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <vector>

namespace
{
std::atomic<int> g_delivered{0};

void Count(void*, osn_contact, const osn_message* message)
{
    fuzz::Check(message != nullptr);
    g_delivered++;
}

struct World : vyra_testing::SignedInNode
{
    World() { node->SetMessageCallback(&Count, nullptr); }
};

constexpr jxq::MrcRecvContext::SourceType SOURCES[] = {
    jxq::MrcRecvContext::SOURCE_PEER,      jxq::MrcRecvContext::SOURCE_SIGN_IN,
    jxq::MrcRecvContext::SOURCE_NEW_SWARM, jxq::MrcRecvContext::SOURCE_OWN_BROADCAST,
    jxq::MrcRecvContext::SourceType(4),    jxq::MrcRecvContext::SOURCE_CLOUD};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size < 2 || size > 1 << 16)
        return 0;
    static World world;
    jxq::MrcRecvContext context(size, SOURCES[data[0] % std::size(SOURCES)], nullptr);
    if(data[1] & 0x80)
    {
        if(size < 5)
            return 0;
        std::vector<uint8_t> content(sizeof(osn_content) + size - 5);
        content[0] = data[2];
        const uint32_t length = uint32_t(size - 5);
        std::memcpy(content.data() + 1, &length, sizeof(length));
        std::memcpy(content.data() + sizeof(osn_content), data + 5, length);
        osn::MessageAssembler writer(*world.node->GetMessagingNode());
        const jxq::MrcEnvelope* envelope = writer.Compose(
            world.contact, data[3] % 6, data[4], 0, reinterpret_cast<const osn_content*>(content.data()), 0);
        if(envelope)
            (void)world.node->_OnEnvelopeRecv(*envelope, context);
        return 0;
    }
    std::vector<uint8_t> bytes(data + 2, data + size);
    const auto* envelope = reinterpret_cast<const jxq::MrcEnvelope*>(bytes.data());
    if(bytes.size() < 15 || !envelope->VerifySize(uint32_t(bytes.size())))
        return 0;
    const int before = g_delivered.load();
    if(!world.node->_OnEnvelopeRecv(*envelope, context))
        fuzz::Check(g_delivered.load() == before);
    return 0;
}
