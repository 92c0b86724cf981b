// Envelopes from the swarm that pass the size check, read by a user whose book and relay table
// hold the sender: when the relay unseals one, the decoded message is one block of exactly its
// fields, content and hash list, built once, with its sender settled.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/base/message_disassembler.h"
#include "tests/qmx_vyra/support/messaging_world.h"

#include <vector>

namespace
{
struct World
{
    vyra_testing::MessagingUser bob{2};
    const osn::Contact* alice = bob.Add(1);
    osn::MessageDisassembler reader{bob};
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size < 15 || size > 1 << 16)
        return 0;
    std::vector<uint8_t> bytes(data, data + size);
    const auto* envelope = reinterpret_cast<const jxq::MrcEnvelope*>(bytes.data());
    if(!envelope->VerifySize(uint32_t(size)))
        return 0;
    static World world;
    osn::MessageDisassembler& reader = world.reader;
    jxq::MrcRecvContext context(size, jxq::MrcRecvContext::SOURCE_PEER, nullptr);
    reader.Clear();
    if(!reader.Unseal(envelope, context))
    {
        fuzz::Check(reader.GetOsnMessage(context) == nullptr);
        return 0;
    }
    fuzz::Check(reader.HandleControlMessage(context));
    const osn_message* message = reader.GetOsnMessage(context);
    fuzz::Check(message && reader.GetOsnMessage(context) == message);
    const osn_contact sender = message->sender;
    fuzz::Check(sender == reader.GetSender() && sender >= -2);
    const uint32_t length = message->content.length;
    fuzz::Check(length == (reader.HasContent() ? reader.GetContentLength() : 0));
    uint32_t offloads = 0;
    reader.GetMediaOffloads(offloads);
    const osn_message_offloads* list = message->offloads;
    fuzz::Check(!list || (list->total == offloads && list->first == offloads &&
                          reinterpret_cast<const uint8_t*>(list) == message->content.Payload() + length));
    fuzz::Check(uint32_t(message->msg_crc) == uint32_t(size));
    return 0;
}
