// Two devices of one user on the fabric, each with its replicated store and its preferences: what
// one blocks or hides reaches the other through the store, and once each has merged the other's
// records both hold the union.
#include "qmx_vyra/src/base/preference_manager.h"
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_swarm.h"

#include <gtest/gtest.h>

namespace
{
using osn::AddressBytes;

// The preferences' host over one device's store, with the user's two key pairs.
class StoreHost final : public osn::PreferenceHost
{
public:
    StoreHost(dkvs_test::StoreNode& node, jxq::NetworkServiceCore& core) : _node(node), _core(core) {}

    int64_t GetNetworkTime() const override { return _core.GetNetworkTime(); }
    bool LoadPrivateRecord(uint32_t slot, std::string& out) override
    {
        return _node->LoadPrivate(int(slot), _private, out, nullptr, nullptr);
    }
    void SavePrivateRecord(uint32_t slot, int64_t time, const void* data, uint32_t size,
                           uint32_t ttl) override
    {
        _node->SavePrivate(int(slot), _private, time, data, size, nullptr, ttl);
    }
    bool LoadPublicRecord(uint32_t slot, std::string& out) override
    {
        return _node->LoadPublic(int(slot), dkvs_test::OwnerOf(_public), dkvs_test::Secret(9), out, nullptr,
                                 nullptr);
    }
    void SavePublicRecord(uint32_t slot, int64_t time, const void* data, uint32_t size, uint32_t ttl) override
    {
        _node->SavePublic(int(slot), _public, time, data, size, dkvs_test::Secret(9), ttl);
    }
    void DiscoveryHide(const AddressBytes&) override {}
    void DiscoveryUnhide(const AddressBytes&) override {}

private:
    dkvs_test::StoreNode& _node;
    jxq::NetworkServiceCore& _core;
    const jxq::MrcKeyPair _private = dkvs_test::OwnerKeyPair(71), _public = dkvs_test::OwnerKeyPair(72);
};

AddressBytes Address(uint8_t fill)
{
    AddressBytes a;
    a.fill(fill);
    return a;
}

nlohmann::json Blocked(osn::PreferenceManager& prefs)
{
    nlohmann::json list;
    prefs.BlockControl_List({}, list);
    return list;
}
} // namespace

TEST(DkvsPreferences, TwoDevicesOfOneUserConverge)
{
    dkvs_test::StoreSwarm w(5501, 2);
    ASSERT_TRUE(w.all_started);
    StoreHost host_a(w[0], w.Core(0)), host_b(w[1], w.Core(1));
    osn::PreferenceManager a(host_a), b(host_b);
    // The user's profile, published before either device blocks anyone.
    const std::string profile = R"({"name":"user"})";
    host_a.SavePublicRecord(1, w.Core(0).GetNetworkTime(), profile.data(), uint32_t(profile.size()), 100);
    // A version is newer only by its time: the clock moves on before the next one.
    w.Step(1000);
    ASSERT_TRUE(a.Init());
    const AddressBytes x = Address(0x11), y = Address(0x22);

    ASSERT_TRUE(a.BlockControl_Block(x, {}, 0));
    ASSERT_TRUE(w.RunUntil(
        [&]
        {
            std::string text;
            return host_b.LoadPrivateRecord(2, text) && host_b.LoadPublicRecord(1, text) &&
                   text.find("blocklist") != std::string::npos;
        },
        120000));
    ASSERT_TRUE(b.Init());
    EXPECT_TRUE(b.IsHidden(x));

    w.Step(1000);
    ASSERT_TRUE(b.BlockControl_Block(y, {}, 0));
    const nlohmann::json union_list = Blocked(b);
    ASSERT_EQ(union_list.size(), 2u);
    ASSERT_TRUE(w.RunUntil(
        [&]
        {
            a.OnDkvsStoreUpdated(true);
            a.OnPublicProfileUpdated();
            return a.IsHidden(y) && Blocked(a) == union_list;
        },
        120000));
    EXPECT_TRUE(a.IsHidden(x));
    EXPECT_TRUE(b.IsHidden(x));
    std::string text;
    ASSERT_TRUE(host_a.LoadPublicRecord(1, text));
    EXPECT_EQ(nlohmann::json::parse(text)["name"], "user");
}
