// Swarm broadcast on the fabric: ids and references, copies to LAN peers wrapped as 'b', and the
// 'b' handler that hands the inner packet back to the dispatcher.
#include "qmx_net/src/local_swarm.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/packet_masking.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_net/fabric/subnet_of_three.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using fabric::Endpoint;
using jxq::DhtAddress;
using jxq::SwarmBroadcast;

constexpr uint16_t CORE_PORT = 5000;

DhtAddress Swarm(uint8_t fill)
{
    DhtAddress a;
    std::memset(a.Bytes, fill, DhtAddress::LEN);
    return a;
}

TEST(SwarmIds, OwnIdsAndReferences)
{
    fabric::Fabric net{14};
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    ASSERT_TRUE(core.Start("n", CORE_PORT, {}, jxq::NETSVC_SMB));
    SwarmBroadcast& smb = *core._GetSwarmBroadcast();
    // Ids count up from 1, because 0 is the answer for an address that is not joined.
    EXPECT_EQ(smb.Join(Swarm(1), 8, "one"), 1u);
    EXPECT_EQ(smb.Join(Swarm(2), 8, "two"), 2u);
    EXPECT_EQ(smb.Join(Swarm(1), 8, "one again"), 1u); // a second reference
    EXPECT_EQ(smb.GetDefaultSwarmId(), 1u);
    smb.Leave(1);
    EXPECT_EQ(smb.GetSwarmIdFromAddress(Swarm(1)), 1u); // one reference left
    smb.Leave(1);
    EXPECT_EQ(smb.GetSwarmIdFromAddress(Swarm(1)), 0u);
    DhtAddress out;
    EXPECT_FALSE(smb.GetAddressFromSwarmId(1, out));
    // Both references to id 1 were given back above while id 2 is still in use, so the new swarm
    // takes 1 and not 3.
    EXPECT_EQ(smb.Join(Swarm(3), 8, "three"), 1u); // the lowest free id
    ASSERT_TRUE(smb.GetAddressFromSwarmId(2, out));
    EXPECT_EQ(out, Swarm(2));
    smb.Leave(7); // not joined: nothing
    std::vector<DhtAddress> all;
    smb.GetSwarmAddresses(all);
    EXPECT_EQ(all.size(), 2u);
}

TEST(SwarmIds, PrivateSwarmsMatchByTheirPrivateAddress)
{
    fabric::Fabric net{14};
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    ASSERT_TRUE(core.Start("n", CORE_PORT, {}, jxq::NETSVC_SMB));
    SwarmBroadcast& smb = *core._GetSwarmBroadcast();
    uint32_t id = smb.JoinPrivate(Swarm(1), Swarm(9), 8);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(smb.JoinPrivate(Swarm(1), Swarm(9), 8), id);
    // Only the second address differs from the calls above, so that is the one that tells private
    // swarms apart.
    EXPECT_NE(smb.JoinPrivate(Swarm(1), Swarm(8), 8), id); // another private swarm
}

// Three LAN peers: A broadcasts into a swarm that B and C joined.
class SwarmOnLan : public ::testing::Test, public fabric::SubnetOfThree
{
protected:
    SwarmOnLan() : SubnetOfThree(15) {}
    fabric::PacketRecorder at_b, at_c;
    uint32_t id = 0;

    // Called from SetUp, when the whole object is built, so an override in a derived fixture takes
    // effect; from the constructor it would not.
    virtual uint32_t StartFlagsOfA() const { return jxq::NETSVC_LSM | jxq::NETSVC_HOB; }
    void SetUp() override
    {
        ASSERT_TRUE(ca.Start("a", CORE_PORT, {}, StartFlagsOfA()));
        ASSERT_TRUE(cb.Start("b", CORE_PORT, {}, jxq::NETSVC_LSM));
        ASSERT_TRUE(cc.Start("c", CORE_PORT, {}, jxq::NETSVC_LSM));
        // Gives the peers time to find each other; each should then know the other two.
        net.Run(3000);
        ASSERT_EQ(cb._GetLocalSwarm()->GetPeerCount(), 2u);
        // A and B join and C never does, yet C gets a recorder too, to show that nothing reaches
        // its dispatcher.
        id = ca._GetSwarmBroadcast()->Join(Swarm(5), 8, "s");
        cb._GetSwarmBroadcast()->Join(Swarm(5), 8, "s");
        at_b.BindTo(cb, 'g');
        at_c.BindTo(cc, 'g');
    }
    // The text must begin with 'g', the packet type the recorders are bound to. The packet is
    // compared after sending, so each test using this also checks that wrapping or masking left
    // the caller's bytes as they were.
    uint32_t Broadcast(const std::string& text, const jxq::NetworkAddress* skip, uint32_t flags)
    {
        jxq::PacketBuf<256, 32> packet;
        packet.Append(text.data(), uint32_t(text.size()));
        uint32_t sent = ca._GetSwarmBroadcast()->Broadcast(packet, id, skip, flags);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.Data()), packet.GetLength()), text);
        net.Deliver(10);
        return sent;
    }
};

TEST_F(SwarmOnLan, CopiesReachLanPeersThatJoined)
{
    // Two copies go out though only B joined: the sender counts its LAN peers, and it is the
    // receiver that drops packets of a swarm it is not in.
    EXPECT_EQ(Broadcast("ghello", nullptr, 0), 2u);
    auto got = at_b.Packets();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, "ghello");
    EXPECT_EQ(got[0].sender, Endpoint("10.0.0.1", CORE_PORT)); // the same context
    EXPECT_FALSE(got[0].has_outer);
    EXPECT_TRUE(at_c.Packets().empty()); // C did not join the swarm
}

TEST_F(SwarmOnLan, CountsWithSkipAndFlags)
{
    jxq::NetworkAddress b_main = Endpoint("10.0.0.2", CORE_PORT);
    // Of the two LAN peers B is skipped, which leaves the one copy to C.
    EXPECT_EQ(Broadcast("gx", &b_main, 0), 1u);
    EXPECT_TRUE(at_b.Packets().empty());
    EXPECT_EQ(Broadcast("gx", nullptr, jxq::PSF_SWARM_NO_LAN), 0u);
    EXPECT_EQ(ca._GetSwarmBroadcast()->Broadcast(jxq::PacketBuf<64, 32>(), id + 5, nullptr, 0), 0u);
    EXPECT_EQ(ca._GetSwarmBroadcast()->GetActiveDegree(id), 2u);
}

TEST_F(SwarmOnLan, MaskedCopiesLeaveTheCallersPacketAlone)
{
    EXPECT_EQ(Broadcast("gmasked", nullptr, jxq::PSF_MASKED), 2u); // Broadcast checks the packet
    ASSERT_EQ(at_b.Packets().size(), 1u);
    EXPECT_EQ(at_b.Packets()[0].bytes, "gmasked");
}

class PausedSwarmOnLan : public SwarmOnLan
{
protected:
    uint32_t StartFlagsOfA() const override { return jxq::NETSVC_LSM | jxq::NETSVC_PAUSED; }
};

TEST_F(PausedSwarmOnLan, NothingWhilePaused)
{
    // The peers are known even while paused, so the zero below comes from the pause and not from
    // an empty LAN.
    EXPECT_EQ(ca._GetLocalSwarm()->GetPeerCount(), 2u);
    EXPECT_EQ(Broadcast("gx", nullptr, 0), 0u);
    ca.ResumeDataService();
    EXPECT_EQ(Broadcast("gx", nullptr, 0), 2u);
}

TEST_F(SwarmOnLan, ShortOrUnjoinedWrappersAreDropped)
{
    fabric::RawSocket raw{*a.Seam().transport};
    ASSERT_TRUE(raw.Open(AF_INET, 6000));
    std::string swarm(reinterpret_cast<const char*>(Swarm(5).Bytes), DhtAddress::LEN);
    std::string other(reinterpret_cast<const char*>(Swarm(6).Bytes), DhtAddress::LEN);
    // In order: a full address with nothing after it, an address cut to 10 of its 20 bytes, and a
    // well-formed wrapper for a swarm B has not joined.
    for(const std::string& bad : {"b" + swarm, "b" + swarm.substr(0, 10), "b" + other + "gx"})
        ASSERT_TRUE(raw.SendTo(bad, Endpoint("10.0.0.2", CORE_PORT)));
    // A good wrapper from the same socket proves that the path works, so the missing packets were
    // dropped for their content.
    ASSERT_TRUE(raw.SendTo("b" + swarm + "gok", Endpoint("10.0.0.2", CORE_PORT)));
    net.Deliver(10);
    auto got = at_b.Packets();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, "gok");
}

// A wrapper inside a wrapper is dropped however the inner one comes: plain, masked or as a
// relayed delivery; a hundred levels of them would each cost a copy and a dispatch.
TEST_F(SwarmOnLan, NestedWrappersAreDropped)
{
    fabric::RawSocket raw{*a.Seam().transport};
    ASSERT_TRUE(raw.Open(AF_INET, 6000));
    const std::string head =
        "b" + std::string(reinterpret_cast<const char*>(Swarm(5).Bytes), DhtAddress::LEN);
    const std::string inner = head + "gx";
    std::string masked = inner;
    // Masks in place with a key made from the length, so the masked text is as long as the plain
    // one.
    jxq::MaskBytes(reinterpret_cast<uint8_t*>(masked.data()), uint32_t(masked.size()),
                   jxq::MaskingLengthKey(uint32_t(masked.size())));
    // Each level adds 21 bytes, the type byte and the address, so a hundred levels around "gx"
    // make 2102 bytes.
    std::string deep = "gx";
    for(int level = 0; level < 100; level++)
        deep = head + deep;
    for(const std::string& nested :
        {head + inner, head + "\x30\x2C" + masked,
         head + "<" + inner + fabric::AddressBytes(Endpoint("10.0.0.9", 7)), deep})
        ASSERT_TRUE(raw.SendTo(nested, Endpoint("10.0.0.2", CORE_PORT)));
    ASSERT_TRUE(raw.SendTo(head + "gok", Endpoint("10.0.0.2", CORE_PORT)));
    net.Deliver(10);
    auto got = at_b.Packets();
    // Had any nested wrapper been opened down to its core, a "gx" would stand here beside the one
    // good packet.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, "gok");
}
} // namespace
