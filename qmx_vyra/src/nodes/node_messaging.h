#pragma once
// osn::NodeMessaging: the node as the message assembler and disassembler see it: the core's relay,
// the signed-in user's book, whose record pointers are the relay's contact ids (the book's
// repository hands them out so), the network clock, the community queries, and the relay's own
// control step of an unsealed envelope. Envelopes to people carry the push payload
// (observatory_payload.h): the recipients' push targets, and this device's record while the node
// holds a push token.
//
// The node makes one only over a core that runs a relay.
//
// Threads: every member from any thread at once.
// On failure: as MessagingNode says.
#include "qmx_vyra/src/base/messaging_node.h"

namespace osn
{
class QuorvelFullNode;

class NodeMessaging final : public MessagingNode
{
public:
    NodeMessaging(QuorvelFullNode& node, jxq::MessageRelayCore& relay) : _node(node), _relay(relay) {}

    jxq::MessageRelayCore& GetMessageRelay() override { return _relay; }
    Contacts& GetContacts() override;
    int64_t GetNetworkTime() const override;
    uint64_t GetRelayContactId(const ContactBase& record) const override;
    const ContactBase* GetContactOfRelayId(uint64_t id) const override;
    bool IsCommunitySilent(osn_contact community) const override;
    bool IsCommunitySwarmMature(const jxq::DhtAddress& swarm) const override;
    uint8_t GetDeviceConfiguration() const override { return DEVICE_PUSH_RECIPIENTS; }
    std::unique_ptr<ObservatoryPayload> CreateObservatoryPayload() override;
    bool ContentMentions(const osn_content& content, const ContactAddress* address) const override;
    bool HandleRelayControl(jxq::MrcMessageDisassembler& envelope, jxq::MrcRecvContext& context) override;
    uint64_t Broadcast(const jxq::MrcEnvelope& envelope) override;

private:
    QuorvelFullNode& _node;
    jxq::MessageRelayCore& _relay;
};
} // namespace osn
