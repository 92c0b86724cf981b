#pragma once
// A signed-in user for the chat store's tests: a real user store in a temporary folder, a real
// contact book, and the node's other answers as values the test sets. A send counts as one message
// sent and goes nowhere, a message handed back is dropped, and a one-shot job runs at once.
#include "Nubo/core/os/delayed_garbage_collection.h"
#include "qmx_vyra/src/apps/app_node.h"
#include "qmx_vyra/src/apps/chats/message_list.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/nodes/lib_api.h"
#include "tests/qmx_vyra/src/apps/chats/message_blocks.h"
#include "tests/qmx_vyra/support/book_records.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace chats_testing
{
class FakeAppNode : public osn::AppNode
{
public:
    explicit FakeAppNode(uint8_t seed = 1) : social(seed), book(social) { (void)book.Init(true, 0); }
    ~FakeAppNode()
    {
        book.Term();
        os::_details::GarbageBin().Flush();
    }

    osn::UserStorage& GetUserStorage() override { return social.GetUserStorage(); }
    osn::Contacts& GetContacts() override { return book; }
    const osn::ContactAddress& GetMyAddress() const override { return social.GetMyAddress(); }
    int64_t GetNetworkTime() const override { return social.GetNetworkTime(); }
    int64_t GetWallClockTime() const override { return social.GetWallClockTime(); }
    bool IsInCurrentView(const osn::ContactBase* record) const override
    {
        return record && (all_views || in_view.count(osn_contact(record->Handle)));
    }
    // "@all" mentions everybody; an address is mentioned by its first four bytes.
    bool ContentMentions(const osn_content& content, const osn::ContactAddress* address) const override
    {
        const std::string text(reinterpret_cast<const char*>(content.Payload()), content.length);
        return address ? text.find(std::string(reinterpret_cast<const char*>(address->Bytes), 4)) !=
                             std::string::npos
                       : text.find("@all") != std::string::npos;
    }
    int osn_message_send_variant(const osn_contact* recipients, uint32_t count, osn_scenario scenario,
                                 uint16_t action, uint32_t argument, const osn_variant& variant,
                                 const void* extra) override
    {
        if(on_send)
            on_send(recipients, count, scenario, action, argument, variant, extra);
        return 1;
    }
    void _OnMessageRecv(osn_contact, const osn_message*, bool) override {}
    void RunOneShot(std::function<void()> job) override { job(); }

    // A person of the book (relationship 0x0003: greeted and befriended unless told).
    const osn::Contact* AddPerson(uint8_t seed, uint16_t relationship = 0x0003)
    {
        return static_cast<const osn::Contact*>(
            book._InsertContact(vyra_testing::MakePerson(social, seed, relationship)));
    }
    const osn::Contact* AddCommunity(uint8_t seed, osn_contact fixed_handle = osn::CONTACT_UNASSIGNED)
    {
        osn::ContactCommunity* record = vyra_testing::MakeCommunity(social, seed, false, false);
        if(fixed_handle != osn::CONTACT_UNASSIGNED)
            record->Handle = fixed_handle;
        return static_cast<const osn::Contact*>(book._InsertContact(record));
    }
    static osn::ContactAddress AddressOf(uint8_t seed) { return vyra_testing::TestUser(seed).Address(); }

    vyra_testing::FakeSocialNode social;
    osn::Contacts book;
    bool all_views = true;
    // Told of every send, which goes nowhere.
    std::function<void(const osn_contact*, uint32_t, osn_scenario, uint16_t, uint32_t, const osn_variant&,
                       const void*)>
        on_send;
    std::set<osn_contact> in_view;
};

// A greeting block from the user of that seed, with a data key after its length byte.
inline std::string GreetingFrom(uint8_t seed, uint32_t size = 69)
{
    std::string g = Greeting(0, size);
    const osn::ContactAddress address = FakeAppNode::AddressOf(seed);
    std::memcpy(g.data(), address.Bytes, 32);
    return g;
}

// A quote of an earlier message by the author of that address, around an empty content.
inline std::string Quote(const osn::ContactAddress& author, int64_t time, uint32_t crc)
{
    osn_media_quote quote;
    std::memcpy(quote.sender, author.Bytes, 32);
    quote.timestamp = time, quote.msg_crc = crc;
    return std::string(reinterpret_cast<const char*>(&quote), sizeof(quote)) + std::string(5, '\0');
}

// The results of the queries, released when the test ends.
struct Owned
{
    std::vector<void*> blocks;
    ~Owned()
    {
        for(void* b : blocks)
            osn_free(b);
    }
    osn_messages* operator()(osn_messages* list)
    {
        if(list)
        {
            for(uint32_t i = 0; i < list->count; i++)
                blocks.push_back(list->messages[i]);
            blocks.push_back(list);
        }
        return list;
    }
    osn_message* operator()(osn_message* m)
    {
        blocks.push_back(m);
        return m;
    }
};

// The times of a list, in its order.
inline std::vector<int64_t> Times(const osn_messages* list)
{
    std::vector<int64_t> times;
    for(uint32_t i = 0; list && i < list->count; i++)
        times.push_back(Val(list->messages[i]->timestamp));
    return times;
}
} // namespace chats_testing
