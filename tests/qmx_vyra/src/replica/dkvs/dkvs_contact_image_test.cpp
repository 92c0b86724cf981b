// One user's two devices share the contact book through real replicated stores on the fabric:
// each device's book saves its image as the user's private record, the other device's store
// fetches the new version, and its book merges it when told the record changed.
#include "Nubo/core/os/delayed_garbage_collection.h"
#include "qmx_vyra/src/base/contacts.h"
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_swarm.h"
#include "tests/qmx_vyra/support/book_records.h"

#include <gtest/gtest.h>

namespace
{
using vyra_testing::FakeSocialNode;

// A device of the user of seed byte 1: its book's private records live in the store of its core.
struct Device
{
    FakeSocialNode social{1};
    osn::Contacts book{social};

    Device(dkvs_test::StoreSwarm& w, uint32_t core)
    {
        osn::DkvsStoreCore& store = *w[core];
        jxq::NetworkServiceCore& clock = w.Core(core);
        social.save_private =
            [&store, this](uint32_t slot, int64_t time, const void* data, uint32_t size, uint32_t days)
        { store.SavePrivate(int(slot), social.PrivateInfoKeys(), time, data, size, nullptr, days); };
        social.load_private = [&store, this](uint32_t slot, std::string& out)
        { return store.LoadPrivate(int(slot), social.PrivateInfoKeys(), out, nullptr, nullptr, true, true); };
        social.network_time = clock.GetNetworkTime();
    }
    ~Device()
    {
        book.Term();
        os::_details::GarbageBin().Flush();
    }
    const osn::Contact* Person(uint8_t user) const
    {
        return book.GetContact(vyra_testing::TestUser(user).Address());
    }
};
} // namespace

TEST(DkvsContactImage, TwoDevicesOfOneUserShareTheirBookThroughTheStore)
{
    dkvs_test::StoreSwarm w(4701, 2);
    ASSERT_TRUE(w.all_started);
    Device phone(w, 0), laptop(w, 1);
    ASSERT_TRUE(phone.book.Init(true, 0));
    ASSERT_TRUE(laptop.book.Init(false, 0));

    // The phone adds a person: the image is saved at once, and the laptop's store fetches it.
    phone.social.network_time = w.Core(0).GetNetworkTime();
    const osn::ContactBase* bob = phone.book._InsertContact(vyra_testing::MakePerson(phone.social, 2));
    phone.book._ContactDatabaseModified(false, false);
    const osn_contact handle = osn_contact(bob->Handle);
    ASSERT_TRUE(w.RunUntil(
        [&]
        {
            laptop.social.network_time = w.Core(1).GetNetworkTime();
            laptop.book.OnDkvsStoreUpdated();
            return laptop.Person(2) != nullptr;
        },
        120000));
    EXPECT_EQ(osn_contact(laptop.Person(2)->Handle), handle);

    // The laptop removes him: the phone's book follows, the deletion travelling in the image.
    laptop.social.network_time = w.Core(1).GetNetworkTime();
    laptop.book.Remove(handle, osn::VIEW_ALL);
    ASSERT_TRUE(w.RunUntil(
        [&]
        {
            phone.social.network_time = w.Core(0).GetNetworkTime();
            phone.book.OnDkvsStoreUpdated();
            return phone.Person(2) == nullptr;
        },
        120000));
}
