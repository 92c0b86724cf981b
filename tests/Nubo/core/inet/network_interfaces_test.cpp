/*
 * Checks how network interfaces are classified, gathered into records and watched for changes.
 * Faked interface lists go through _Populate, which joins the entries of one interface into one
 * record, while a fake clock drives the waiting period after a change. Hand-built netlink batches
 * test which kernel messages count as a change. A few tests use the real system and assert only
 * that a loopback interface is online, or that a watcher can start and stop.
 */
#include "Nubo/core/inet/network_interfaces.h"
#include "Nubo/core/inet/rtnetlink_watch.h"

#include "tests/support/fake_ifaddrs.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <string>
#include <vector>

using inet::NetworkInterface;
using inet::NetworkInterfaces;
using testing_support::FakeIfaddrs;
using testing_support::IpText;

namespace
{
// The clock moves only when a test changes this variable. It is shared by the whole program, so a
// test that uses it must set its starting value first.
int64_t fake_now = 0;
int64_t FakeClock() { return fake_now; }

// A batch of netlink messages of the given types, each with room for its payload header.
std::vector<uint32_t> Batch(std::initializer_list<uint16_t> types)
{
    // Words of 32 bits give the headers the 4-byte alignment that netlink messages need.
    std::vector<uint32_t> words;
    for(uint16_t type : types)
    {
        size_t at = words.size();
        // NLMSG_SPACE includes the padding up to a multiple of 4, so the division is exact. A
        // 16-byte header and a 16-byte payload make 32 bytes, or 8 words. The resize may move the
        // storage, so the header pointer is taken afresh after it.
        words.resize(at + NLMSG_SPACE(sizeof(ifinfomsg)) / 4);
        auto* h = reinterpret_cast<nlmsghdr*>(&words[at]);
        h->nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
        h->nlmsg_type = type;
    }
    return words;
}
} // namespace

TEST(NetworkInterfaces, ClassifiesLinuxNamesAndFlags)
{
    // Near pairs show which rule wins: docker0 is OTHER but docker-wlan0 is LAN, and wlan0 behind
    // "my" is LAN while behind a single "s" it is HOTSPOT.
    struct Case
    {
        const char* name;
        unsigned flags;
        uint32_t type;
    } cases[] = {
        {"eth0", 0, inet::NITYPE_LAN},
        {"enp3s0", 0, inet::NITYPE_LAN},
        {"wlp2s0", 0, inet::NITYPE_LAN},
        {"mywlan0", 0, inet::NITYPE_LAN},
        {"en0", 0, inet::NITYPE_LAN},
        {"lo", IFF_LOOPBACK, inet::NITYPE_LOOPBACK},
        {"docker0", 0, inet::NITYPE_OTHER},
        {"br-1f2e", 0, inet::NITYPE_OTHER},
        {"virbr0", 0, inet::NITYPE_OTHER},
        {"veth12ab", 0, inet::NITYPE_OTHER},
        // The names the platform's own table knows keep its types, before any Linux rule.
        {"bridge100", 0, inet::NITYPE_HOTSPOT},
        {"bridge0", 0, inet::NITYPE_HOTSPOT},
        {"docker-wlan0", 0, inet::NITYPE_LAN},
        {"pdp_ip0", 0, inet::NITYPE_CELLULAR},
        {"lo0", IFF_LOOPBACK, inet::NITYPE_LOOPBACK},
        {"swlan0", 0, inet::NITYPE_HOTSPOT},
        {"ap0", 0, inet::NITYPE_HOTSPOT},
        {"p2p-wlan0-0", 0, inet::NITYPE_ADHOC},
        {"usb0", 0, inet::NITYPE_USB},
        {"rmnet0", 0, inet::NITYPE_CELLULAR},
        {"wwan0", 0, inet::NITYPE_CELLULAR},
        {"tun0", 0, inet::NITYPE_VPN},
        {"utun3", 0, inet::NITYPE_VPN},
        {"wg0", 0, inet::NITYPE_VPN},
        {"sit0", 0, inet::NITYPE_TUNNEL},
        {"ppp0", IFF_POINTOPOINT, inet::NITYPE_ADHOC},
        {"xyz0", 0, inet::NITYPE_OTHER},
        {"xhc0", 0, inet::NITYPE_OTHER}, // names are case-sensitive
    };
    for(const Case& c : cases)
        EXPECT_EQ(NetworkInterfaces::_ClassifyInterface(c.name, c.flags), c.type) << c.name;
}

TEST(NetworkInterfaces, RecordsCollectTheAddressesOfTheirInterface)
{
    FakeIfaddrs fake;
    fake.Link("lo", IFF_UP | IFF_LOOPBACK)
        .V4("lo", "127.0.0.1", nullptr, nullptr, IFF_UP | IFF_LOOPBACK)
        .Link("eth0")
        .Link("sit0", FakeIfaddrs::UP & ~IFF_MULTICAST)
        .Link("down0", 0)
        .V4("eth0", "192.168.1.20", "255.255.255.0")
        .V4("eth0", "10.0.0.1", nullptr, "10.0.0.255")
        .V4("eth0", "10.0.0.2")
        .V6("eth0", "fe80::1")
        .V6("eth0", "2001:db8::1")
        .V6("eth0", "2001:db8::2")
        .V6("eth0", "2001:db8::3")
        .V6("eth0", "2001:db8::4")
        .V6("eth0", "2001:db8::5");

    inet::NetworkInterfaceList list;
    // With both switches on, loopback, tunnel and down interfaces are dropped, and so are
    // link-local IPv6 addresses. The two calls in this test change both switches together, so it
    // does not show which one does what.
    NetworkInterfaces::_Populate(fake.List(), list, true, true);
    ASSERT_EQ(list.GetSize(), 1u); // no loopback, no tunnel, nothing down
    const NetworkInterface& eth = list[0];
    EXPECT_STREQ(eth.Name, "eth0");
    // Type joins one kind with state bits, so the whole combination is compared.
    EXPECT_EQ(eth.Type, inet::NITYPE_LAN | inet::NITYPE_ONLINE | inet::NITYPE_MULTICAST);
    ASSERT_EQ(eth.v4Count, 2u);
    EXPECT_EQ(IpText(eth.v4[0].LocalIP), "192.168.1.20");
    EXPECT_EQ(IpText(eth.v4[0].BroadcastIP), "192.168.1.255"); // from the mask
    EXPECT_EQ(IpText(eth.v4[1].BroadcastIP), "10.0.0.255");
    EXPECT_EQ(eth.v4[1].SubnetMask, 0u);
    ASSERT_EQ(eth.v6Count, 4u); // no link-local; the fifth global one is dropped
    // Index 15 is the last byte of the address, so these two checks pin 2001:db8::1 in the first
    // slot and 2001:db8::4 in the last.
    EXPECT_EQ(eth.v6[0][15], 1);
    EXPECT_EQ(eth.v6[3][15], 4);

    // The list still holds eth0 from the first call. A size of 4 rather than 5 shows that
    // _Populate replaces the old records.
    NetworkInterfaces::_Populate(fake.List(), list, false, false);
    ASSERT_EQ(list.GetSize(), 4u);
    EXPECT_EQ(list[0].Type, inet::NITYPE_LOOPBACK | inet::NITYPE_ONLINE);
    EXPECT_EQ(list[2].Type, inet::NITYPE_TUNNEL);
    EXPECT_STREQ(list[3].Name, "down0");
    EXPECT_EQ(list[3].Type, inet::NITYPE_OTHER);
    EXPECT_EQ(list[3].v4Count + list[3].v6Count, 0u);
    EXPECT_EQ(list[1].v6Count, 4u);
    // Link-local addresses now take a slot too, so fe80::1 comes first and the limit of four
    // leaves less room for global ones.
    EXPECT_EQ(list[1].v6[0][0], 0xFE); // link-local kept
}

TEST(NetworkInterfaces, SystemListHoldsTheLoopbackInterface)
{
    inet::NetworkInterfaceList list;
    ASSERT_TRUE(NetworkInterfaces::Populate(list, true, false));
    bool loopback = false;
    // GetType is compared with the bare kind, unlike the Type field above, which also carries
    // state bits such as NITYPE_ONLINE.
    for(const NetworkInterface& r : list)
        loopback |= r.GetType() == inet::NITYPE_LOOPBACK && r.IsOnline();
    EXPECT_TRUE(loopback);
}

TEST(NetworkInterfaces, TrivialAddresses)
{
    const uint8_t link_local4[4] = {169, 254, 1, 2}, private4[4] = {169, 253, 1, 2};
    EXPECT_TRUE(NetworkInterfaces::_IsIPv4AddressTrivial(link_local4));
    EXPECT_FALSE(NetworkInterfaces::_IsIPv4AddressTrivial(private4));
    in6_addr a;
    // The IPv6 link-local range fe80::/10 runs up to febf, which makes fec0 the first prefix
    // beyond it.
    inet_pton(AF_INET6, "febf::1", &a);
    EXPECT_TRUE(NetworkInterfaces::_IsIPv6AddressTrivial(a.s6_addr));
    inet_pton(AF_INET6, "fec0::1", &a);
    EXPECT_FALSE(NetworkInterfaces::_IsIPv6AddressTrivial(a.s6_addr));
}

TEST(NetworkInterfaces, ChangesSettleAfterTheirWindow)
{
    fake_now = 1000000;
    NetworkInterfaces watch(&FakeClock, false);
    EXPECT_EQ(watch.GetState(), 0);
    // State 1 means a change is still settling, 2 that it has settled, and 0 that there is nothing
    // to report. The second change comes 1000 ticks after the first and restarts the count: 1500
    // ticks later the state is still 1, and one tick more makes it 2. Reading 2 uses it up.
    watch._OnNetworkChange();
    fake_now += 1000;
    EXPECT_EQ(watch.GetState(), 1);
    watch._OnNetworkChange(); // a burst: the window starts again
    fake_now += 1500;
    EXPECT_EQ(watch.GetState(), 1);
    fake_now += 1;
    EXPECT_EQ(watch.GetState(), 2);
    EXPECT_EQ(watch.GetState(), 0); // reported once
    watch._OnNetworkChange();
    fake_now += 2000;
    EXPECT_EQ(watch.GetState(), 2);
}

TEST(NetworkInterfaces, WatcherStartsAndStops)
{
    NetworkInterfaces watch;
    EXPECT_EQ(watch.GetState(), 0);
}

TEST(RtnetlinkWatch, RecognisesLinkAndAddressChanges)
{
    // The scan passes over unrelated messages, so an address change behind a route message is
    // found. NLMSG_DONE ends it, so the link message behind that one does not count.
    struct Case
    {
        std::vector<uint32_t> batch;
        bool change;
    } cases[] = {
        {Batch({RTM_NEWLINK}), true},
        {Batch({RTM_DELADDR}), true},
        {Batch({RTM_NEWROUTE, RTM_NEWADDR}), true},
        {Batch({RTM_NEWROUTE, RTM_NEWNEIGH}), false},
        {Batch({NLMSG_DONE, RTM_NEWLINK}), false},
        {{}, false},
    };
    for(const Case& c : cases)
        EXPECT_EQ(inet::_details::RtnetlinkWatch::IsNetworkChange(c.batch.data(), c.batch.size() * 4),
                  c.change);

    std::vector<uint32_t> broken = Batch({RTM_NEWROUTE, RTM_NEWLINK});
    // The batch is only 64 bytes long. A length reaching past its end must stop the scan, even
    // though a link message follows.
    reinterpret_cast<nlmsghdr*>(broken.data())->nlmsg_len = 4000; // longer than the batch
    EXPECT_FALSE(inet::_details::RtnetlinkWatch::IsNetworkChange(broken.data(), broken.size() * 4));
    // Ten bytes cannot hold even the 16-byte message header.
    EXPECT_FALSE(inet::_details::RtnetlinkWatch::IsNetworkChange(broken.data(), 10));
}

TEST(RtnetlinkWatch, OpensAndWaitsQuietly)
{
    inet::_details::RtnetlinkWatch watch;
    ASSERT_TRUE(watch.Open());
    EXPECT_EQ(watch.Wait(0), 0);
    watch.Close();
    EXPECT_FALSE(watch.IsOpen());
}
