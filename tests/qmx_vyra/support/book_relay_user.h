#pragma once
// A user of the relay whose contact book is the relay's repository, as on a signed-in node: a
// network core that is never started, a relay core answering from osn::ContactsRepository over a
// real book, and a social test node whose contact points are the relay's. What the book sends is
// kept as envelope bytes; Receive plays bytes into this user's disassembler as the relay's
// receive road would. Users are made from seed bytes as vyra_testing::TestUser makes them.
#include "Nubo/core/os/delayed_garbage_collection.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/contacts_repository.h"
#include "qmx_vyra/src/base/message_disassembler.h"
#include "qmx_vyra/src/base/messaging_node.h"
#include "tests/qmx_vyra/support/fake_social_node.h"

#include <string>
#include <vector>

namespace vyra_testing
{
class BookRelayUser final : public osn::MessagingNode
{
public:
    explicit BookRelayUser(uint8_t seed_byte)
        : social(seed_byte), relay(core), book(social), _repository(book, social)
    {
        // The book's clock is the relay's, whose epochs decide which anchors are still offered.
        social.network_time = core.GetNetworkTime();
        social.messaging = this;
        social.control = &relay.GetContactsControl();
        social.on_contact_points = [this](bool force) { relay.UpdateContactPoints(force); };
        relay.GetContactsControl().SetRepository(&_repository);
        (void)book.Init(true, 0);
        relay.UpdateContactPoints(true);
    }
    ~BookRelayUser()
    {
        book.Term();
        relay.GetContactsControl().Term();
        relay.GetContactsControl().SetRepository(nullptr);
        os::_details::GarbageBin().Flush();
    }

    jxq::MessageRelayCore& GetMessageRelay() override { return relay; }
    osn::Contacts& GetContacts() override { return book; }
    int64_t GetNetworkTime() const override { return social.GetNetworkTime(); }
    uint64_t GetRelayContactId(const osn::ContactBase& record) const override
    {
        return osn::ContactsRepository::IdOf(&record);
    }
    const osn::ContactBase* GetContactOfRelayId(uint64_t id) const override
    {
        return reinterpret_cast<const osn::ContactBase*>(id);
    }
    bool IsCommunitySilent(osn_contact) const override { return false; }
    bool IsCommunitySwarmMature(const jxq::DhtAddress&) const override { return true; }
    uint8_t GetDeviceConfiguration() const override { return 0; }
    std::unique_ptr<osn::ObservatoryPayload> CreateObservatoryPayload() override { return nullptr; }
    bool ContentMentions(const osn_content&, const osn::ContactAddress*) const override { return false; }
    bool HandleRelayControl(jxq::MrcMessageDisassembler& envelope, jxq::MrcRecvContext& context) override
    {
        return relay.GetContactsControl().HandleControlMessage(envelope, context);
    }
    uint64_t Broadcast(const jxq::MrcEnvelope& envelope) override
    {
        sent.emplace_back(reinterpret_cast<const char*>(&envelope), envelope.GetSize());
        return sent.size();
    }

    // The envelope unsealed, its control step taken and its message built; null when dropped.
    const osn_message* Receive(const std::string& envelope, uint64_t id = 1)
    {
        _received = envelope;
        jxq::MrcRecvContext context(id, jxq::MrcRecvContext::SOURCE_PEER, nullptr);
        reader.Clear();
        const auto* bytes = reinterpret_cast<const jxq::MrcEnvelope*>(_received.data());
        if(!reader.Unseal(bytes, context) || !reader.HandleControlMessage(context))
            return nullptr;
        return reader.GetOsnMessage(context);
    }
    // The content of an envelope as sealed, before any control step replaces it: its kind byte,
    // then its bytes; empty when it does not unseal.
    std::string SealedContent(const std::string& envelope)
    {
        _received = envelope;
        jxq::MrcRecvContext context(1, jxq::MrcRecvContext::SOURCE_PEER, nullptr);
        jxq::MrcMessageDisassembler raw(relay);
        if(!raw.Unseal(reinterpret_cast<const jxq::MrcEnvelope*>(_received.data()), context) ||
           !raw.HasContent())
            return {};
        return char(raw.GetContentType()) +
               std::string(reinterpret_cast<const char*>(raw.GetContentData()), raw.GetContentLength());
    }
    // The last envelope sent, taken out.
    std::string TakeSent()
    {
        std::string last = sent.empty() ? std::string() : sent.back();
        sent.clear();
        return last;
    }

    FakeSocialNode social;
    jxq::NetworkServiceCore core;
    jxq::MessageRelayCore relay;
    osn::Contacts book;
    std::vector<std::string> sent;
    osn::MessageDisassembler reader{*this};

private:
    osn::ContactsRepository _repository;
    std::string _received;
};
} // namespace vyra_testing
