#pragma once
// osn::MessagingNode: what the message assembler and disassembler take from the node: its message
// relay and contact book, the network clock, the relay's contact ids of the book's records, the
// community and swarm state that decides a community cast, the device settings and push payload
// builder, the mentions a content makes, and the relay's own control handling of a received
// envelope. The node implements it; tests give a fake.
//
// Threads: every member may be called from any thread at once.
// On failure: as each member says.
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_vyra/src/base/contact_base.h"
#include "qmx_vyra/src/base/message_records.h"

#include <cstdint>
#include <memory>

namespace jxq
{
class MessageRelayCore;
struct MrcEnvelope;
class MrcMessageDisassembler;
struct MrcRecvContext;
} // namespace jxq

namespace osn
{
class Contacts;
struct Contact;

// The push payload of one message, sealed for the push service.
class ObservatoryPayload
{
public:
    virtual ~ObservatoryPayload() = default;
    // One record of this device (model, time offset, push token) when the node has a push token.
    virtual void AppendDeviceData(bool first, bool second) = 0;
    virtual void AppendPushData(const Contact& contact) = 0;
    // Seals what was appended; false when there is nothing to send.
    virtual bool Finalize() = 0;
    virtual const uint8_t* GetData() const = 0;
    virtual uint32_t GetSize() const = 0;
};

// The device configuration's bits.
enum : uint8_t
{
    DEVICE_PUSH_RECIPIENTS = 0x1,  // push data for the recipients
    DEVICE_DATA_SECOND_FLAG = 0x2, // handed to AppendDeviceData as its second flag
};

class MessagingNode
{
public:
    virtual jxq::MessageRelayCore& GetMessageRelay() = 0;
    virtual Contacts& GetContacts() = 0;
    virtual int64_t GetNetworkTime() const = 0;

    // The relay's id of a listed record, and the record of an id (null when it names none).
    virtual uint64_t GetRelayContactId(const ContactBase& record) const = 0;
    virtual const ContactBase* GetContactOfRelayId(uint64_t id) const = 0;

    // Nothing received from the community for more than 7,199,999 ms.
    virtual bool IsCommunitySilent(osn_contact community) const = 0;
    // The swarm is joined and knows more than 3 peers.
    virtual bool IsCommunitySwarmMature(const jxq::DhtAddress& swarm) const = 0;

    virtual uint8_t GetDeviceConfiguration() const = 0;
    // A fresh builder; null when the node sends no push payloads.
    virtual std::unique_ptr<ObservatoryPayload> CreateObservatoryPayload() = 0;
    // Whether the text of a text, file or complex content mentions the address, or with null,
    // everybody.
    virtual bool ContentMentions(const osn_content& content, const ContactAddress* address) const = 0;

    // The relay's contact control of an unsealed envelope (group notices and the like); false when
    // the envelope must not be processed further.
    virtual bool HandleRelayControl(jxq::MrcMessageDisassembler& envelope, jxq::MrcRecvContext& context) = 0;
    // Sends an envelope into the main swarm, delivered back to the user's devices as well (the
    // relay's BroadcastEnvelope with no lifetime of its own); the relay's answer, 0 when refused.
    virtual uint64_t Broadcast(const jxq::MrcEnvelope& envelope) = 0;

protected:
    ~MessagingNode() = default;
};
} // namespace osn
