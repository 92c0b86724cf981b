#pragma once
// Users of the relay for the message assembler's tests: each a network core that is never
// started (its clock is the local one) or the relay of a started core, a relay core whose repository
// is the relay's own contact table, and a social test node with a real contact book. The book's records stand
// for the table's users through a map that the test node answers the relay's ids from. Users are made from
// seed bytes, as vyra_testing::TestUser makes them, so the book's addresses are the table's keys.
#include "Nubo/core/os/delayed_garbage_collection.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/mrc/mrc_contacts.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/messaging_node.h"
#include "tests/qmx_vyra/support/book_records.h"
#include "tests/qmx_vyra/support/community_relay_table.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vyra_testing
{
// Records what the assembler appends to a push payload.
struct PushLog
{
    int device_data = 0;
    bool second_flag = false;
    std::vector<osn_contact> pushed;
    int sealed = 0;
};

class RecordingPayload final : public osn::ObservatoryPayload
{
public:
    explicit RecordingPayload(PushLog& log) : _log(log) {}
    void AppendDeviceData(bool, bool second) override
    {
        _log.device_data++, _log.second_flag = second, _bytes += "D";
    }
    void AppendPushData(const osn::Contact& contact) override
    {
        _log.pushed.push_back(osn_contact(contact.Handle)), _bytes += "P";
    }
    bool Finalize() override { return !_bytes.empty() && ++_log.sealed; }
    const uint8_t* GetData() const override { return reinterpret_cast<const uint8_t*>(_bytes.data()); }
    uint32_t GetSize() const override { return uint32_t(_bytes.size()); }

private:
    PushLog& _log;
    std::string _bytes;
};

class MessagingUser final : public osn::MessagingNode
{
public:
    explicit MessagingUser(uint8_t seed_byte) : MessagingUser(seed_byte, nullptr) {}
    // On the relay of a started core (one on the fabric) instead of a relay of its own.
    MessagingUser(uint8_t seed_byte, jxq::MessageRelayCore* started)
        : social(seed_byte), _own_relay(started ? nullptr : std::make_unique<jxq::MessageRelayCore>(core)),
          relay(started ? *started : *_own_relay), book(social), _seed_byte(seed_byte)
    {
        _table = new jxq::MrcContacts(relay);
        _repository = new CommunityRelayTable(_table);
        relay.GetContactsControl().SetRepository(_repository);
        TestUser me(seed_byte);
        jxq::MrcContactProfile profile = Profile(me, "me");
        _table->SetMyself(me.seed, &profile);
        (void)book.Init(true, 0);
        relay.UpdateContactPoints(true);
    }
    ~MessagingUser()
    {
        book.Term();
        relay.GetContactsControl().Term();
        relay.GetContactsControl().SetRepository(nullptr);
        _repository->Release();
        os::_details::GarbageBin().Flush();
    }

    // Adds the user of that seed as a mutual contact of the table and a person of the book.
    const osn::Contact* Add(uint8_t seed_byte, uint16_t relationship = 0x0002)
    {
        TestUser other(seed_byte);
        jxq::MrcContactProfile profile = Profile(other, "peer");
        uint8_t greeting[jxq::MRC_SECRET_SIZE];
        std::memset(greeting, seed_byte, sizeof(greeting));
        const uint64_t id = _table->CreateUser(profile, true, greeting);
        _table->CreateUser(profile, false, nullptr);
        osn::ContactBase* record = book._InsertContact(MakePerson(social, seed_byte, relationship));
        _ids[record] = id;
        relay.UpdateContactPoints(true);
        return static_cast<const osn::Contact*>(record);
    }

    // A tiny group of the user and the users of those seeds (each already added), in the table and
    // the book.
    const osn::Contact* AddGroup(uint8_t group_byte, std::initializer_list<uint8_t> others)
    {
        std::vector<jxq::PublicKey> keys{TestUser(_seed_byte).identity.GetPublicKey()};
        for(uint8_t other : others)
            keys.push_back(TestUser(other).identity.GetPublicKey());
        uint8_t id[16];
        std::memset(id, group_byte, sizeof(id));
        jxq::MrcGroupInfo info;
        info.MemberCount = uint8_t(keys.size()), info.OwnerIndex = 0, info.Version = 1, info.GroupId = id;
        TestUser group(group_byte);
        jxq::MrcContactProfile profile = Profile(group, "group");
        const uint64_t relay_id =
            _table->CreateGroup(profile, info, keys.data(), keys.data(), jxq::NetTimestamp{}, nullptr);
        osn::ContactBase* listed = book._InsertContact(MakeGroup(social, group_byte, others));
        _ids[listed] = relay_id;
        return static_cast<const osn::Contact*>(listed);
    }

    // A community of the book that the relay reaches under the record's own address.
    const osn::Contact* AddCommunity(uint8_t community_byte)
    {
        auto* record = static_cast<osn::ContactCommunity*>(
            book._InsertContact(MakeCommunity(social, community_byte, false, false)));
        _repository->AddCommunity(record);
        return record;
    }

    jxq::MessageRelayCore& GetMessageRelay() override { return relay; }
    osn::Contacts& GetContacts() override { return book; }
    int64_t GetNetworkTime() const override { return social.GetNetworkTime(); }
    uint64_t GetRelayContactId(const osn::ContactBase& record) const override
    {
        auto found = _ids.find(&record);
        return found == _ids.end() ? reinterpret_cast<uint64_t>(&record) : found->second;
    }
    const osn::ContactBase* GetContactOfRelayId(uint64_t id) const override
    {
        for(const auto& [record, relay_id] : _ids)
            if(relay_id == id)
                return record;
        return nullptr;
    }
    bool IsCommunitySilent(osn_contact) const override { return silent; }
    bool IsCommunitySwarmMature(const jxq::DhtAddress&) const override { return mature; }
    uint8_t GetDeviceConfiguration() const override { return device_configuration; }
    std::unique_ptr<osn::ObservatoryPayload> CreateObservatoryPayload() override
    {
        return std::make_unique<RecordingPayload>(push);
    }
    bool ContentMentions(const osn_content& content, const osn::ContactAddress* address) const override
    {
        const std::string text(reinterpret_cast<const char*>(content.Payload()), content.length);
        return address ? text.find(std::string(reinterpret_cast<const char*>(address->Bytes), 4)) !=
                             std::string::npos
                       : text.find("@all") != std::string::npos;
    }
    bool HandleRelayControl(jxq::MrcMessageDisassembler&, jxq::MrcRecvContext&) override
    {
        return control_answer;
    }
    uint64_t Broadcast(const jxq::MrcEnvelope& envelope) override
    {
        broadcast.emplace_back(reinterpret_cast<const char*>(&envelope), envelope.GetSize());
        return broadcast.size();
    }

    FakeSocialNode social;
    jxq::NetworkServiceCore core;
    std::unique_ptr<jxq::MessageRelayCore> _own_relay;
    jxq::MessageRelayCore& relay;
    osn::Contacts book;
    PushLog push;
    std::vector<std::string> broadcast; // the envelopes sent, as bytes
    bool silent = false, mature = true, control_answer = true;
    uint8_t device_configuration = osn::DEVICE_PUSH_RECIPIENTS;

private:
    uint8_t _seed_byte;
    jxq::MrcContacts* _table = nullptr;
    CommunityRelayTable* _repository = nullptr;
    std::map<const osn::ContactBase*, uint64_t> _ids;

    static jxq::MrcContactProfile Profile(const TestUser& user, const char* name)
    {
        jxq::MrcContactProfile profile;
        profile.Name = name, profile.NameLength = uint32_t(std::strlen(name));
        profile.Key = &user.identity.GetPublicKey();
        profile.DataKey = &user.identity.GetPublicKey();
        return profile;
    }
};
} // namespace vyra_testing
