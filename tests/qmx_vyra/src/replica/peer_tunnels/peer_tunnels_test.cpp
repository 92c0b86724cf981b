// Peer tunnels between two and three users' cores on loopback.
#include "qmx_vyra/src/replica/peer_tunnels/peer_tunnels_core.h"

#include "qmx_vyra/src/replica/peer_tunnels/tunnel_connection_data.h"
#include "tests/qmx_vyra/src/replica/peer_tunnels/peer_world.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sodium.h>

using namespace osn;
using peer_tunnels_test::PeerUser;
using peer_tunnels_test::PeerWorld;
using testing_support::WaitUntil;

namespace
{
// The scenario enters the tunnel identifier and secret along with the contact, so both sides of a
// test must pass this same value to meet.
const TunnelScenario FILES = TUNNEL_SCENARIO_FILE_TRANSFER;

// Connection data as a's device would seal it to b's contact record at a.
std::string ConnectionData(PeerUser& a, osn_contact b_at_a, const jxq::DhtAddress& sender,
                           const jxq::DhtAddress& target)
{
    // The record a holds of b supplies both values: the box key seals the body, and the secret
    // yields the contact point in the clear part.
    const ContactUser* person = a.Person(b_at_a);
    ConnectionBody body;
    body.scenario = FILES;
    body.sender = sender;
    body.target = target;
    // The first three bytes are given and the language zeroes the other 21.
    uint8_t nonce[24] = {1, 2, 3};
    uint8_t data[CONNECTION_DATA_SIZE];
    SealConnectionData(person->BoxKey, person->Secret, nonce, a.social.GetNetworkTime(), body, data);
    // The length is passed because sealed bytes may hold zeros, which would cut a plain C string
    // short.
    return std::string(reinterpret_cast<char*>(data), sizeof(data));
}

bool Connected(PeerUser& user, jxq::MLT_TUNNEL_HANDLE tunnel)
{
    // Connecting goes on after the tunnel handle is returned, so the state is waited for and not
    // read once.
    return WaitUntil([&] { return user.Mlt().IsTunnelConnected(tunnel); });
}
} // namespace

// Each user names the other by a handle from its own book. Equal results therefore show that both
// values rest on what the pair shares.
TEST(PeerTunnels, BothEndsDeriveOneIdentifierAndSecret)
{
    PeerWorld world;
    ASSERT_TRUE(world.Started());
    auto [b_at_a, a_at_b] = world.Befriend(world[0], world[1]);
    sec::DataBlock<32> uid_a, uid_b;
    sec::DataBlock<32, true> key_a, key_b;
    ASSERT_TRUE(world[0].tunnels._ComputeTunnelUniqueID({b_at_a, FILES}, uid_a));
    ASSERT_TRUE(world[1].tunnels._ComputeTunnelUniqueID({a_at_b, FILES}, uid_b));
    EXPECT_EQ(uid_a, uid_b);
    ASSERT_TRUE(world[0].tunnels._ComputeTunnelSecret({b_at_a, FILES}, key_a));
    ASSERT_TRUE(world[1].tunnels._ComputeTunnelSecret({a_at_b, FILES}, key_b));
    EXPECT_EQ(key_a, key_b);
    // No contact was added under handle 12345, so there is no secret to derive from and the call
    // must fail.
    EXPECT_FALSE(world[0].tunnels._ComputeTunnelUniqueID({12345, FILES}, uid_a));
}

TEST(PeerTunnels, OnlyRelationshipBitsZeroAndTwoGiveTheSecret)
{
    PeerWorld world;
    ASSERT_TRUE(world.Started());
    // Passing false keeps Befriend from setting the mutual bit, which leaves the relationship to
    // the cases below.
    auto [b_at_a, a_at_b] = world.Befriend(world[0], world[1], false);
    ContactUser* person = world[0].Person(b_at_a);
    sec::DataBlock<32, true> key;
    struct Case
    {
        uint16_t relationship;
        bool secret;
    } cases[] = {{jxq::MRC_RELATION_ADDED, false},
                 {0, false},
                 {jxq::MRC_RELATION_MUTUAL, true},
                 {jxq::MRC_RELATION_GROUP_CONTACT, true}};
    for(const Case& c : cases)
    {
        person->SetRelationship(c.relationship);
        // The call returns a pointer, null when the secret is withheld, so the comparison gives
        // the bool to match. The streamed relationship tells which case failed.
        EXPECT_EQ(world[0].tunnels._ComputeTunnelSecret({b_at_a, FILES}, key) != nullptr, c.secret)
            << c.relationship;
    }
    // Without it, no tunnel opens to the contact.
    person->SetRelationship(jxq::MRC_RELATION_ADDED);
    // Befriend has already reported this device's access points to the first user, so the
    // relationship is the condition under test here, not a lack of addresses.
    const jxq::DhtAddress device = world[1].Device();
    EXPECT_FALSE(world[0].tunnels._GetCable({b_at_a, FILES}, &device).first.IsValid());
}

TEST(PeerTunnels, ConnectionDataIsReadAsTheReceiverSeesIt)
{
    PeerWorld world;
    ASSERT_TRUE(world.Started());
    PeerUser &a = world[0], &b = world[1];
    auto [b_at_a, a_at_b] = world.Befriend(a, b);
    jxq::DhtAddress other;
    // PeerWorld fills its device addresses with 0xD0 and 0xD1 here, so 20 bytes of 0x5A belong to
    // neither user.
    std::memset(other.Bytes, 0x5A, 20);
    sec::DataBlock<32> uid, expected;
    // The expected identifier is computed from b's own handle for a, independently of the bytes
    // that will arrive.
    ASSERT_TRUE(b.tunnels._ComputeTunnelUniqueID({a_at_b, FILES}, expected));

    std::string data = ConnectionData(a, b_at_a, a.Device(), b.Device());
    jxq::DhtAddress device;
    // Nothing but the sealed bytes is passed in, so the identifier and the peer device must both
    // be recovered from them.
    ASSERT_TRUE(b.tunnels.IdentifyIncomingConnection(data.data(), uint32_t(data.size()), &uid, &device));
    EXPECT_EQ(uid, expected);
    EXPECT_EQ(device, a.Device());
    // A byte short is refused; longer data is read to its first 100 bytes.
    EXPECT_FALSE(b.tunnels.IdentifyIncomingConnection(data.data(), 99, &uid, &device));
    std::string longer = data + "trailing";
    EXPECT_TRUE(b.tunnels.IdentifyIncomingConnection(longer.data(), uint32_t(longer.size()), &uid, &device));

    // The body naming the receiver as its sender gives the other address as the peer device.
    data = ConnectionData(a, b_at_a, b.Device(), other);
    ASSERT_TRUE(b.tunnels.IdentifyIncomingConnection(data.data(), uint32_t(data.size()), &uid, &device));
    EXPECT_EQ(device, other);
    // Naming neither address as the receiver is refused.
    data = ConnectionData(a, b_at_a, a.Device(), other);
    EXPECT_FALSE(b.tunnels.IdentifyIncomingConnection(data.data(), uint32_t(data.size()), &uid, &device));
    // A changed box byte is refused.
    data = ConnectionData(a, b_at_a, a.Device(), b.Device());
    // The addresses are right again here, so the flipped bit is the one reason left to refuse the
    // data.
    data[70] ^= 1;
    EXPECT_FALSE(b.tunnels.IdentifyIncomingConnection(data.data(), uint32_t(data.size()), &uid, &device));
}

TEST(PeerTunnels, AResolvedTunnelGetsTheSecretAndThePairsCable)
{
    PeerWorld world;
    ASSERT_TRUE(world.Started());
    PeerUser &a = world[0], &b = world[1];
    auto [b_at_a, a_at_b] = world.Befriend(a, b);
    std::string data = ConnectionData(a, b_at_a, a.Device(), b.Device());
    jxq::MLT_TunnelCreateInfo info;
    ASSERT_TRUE(b.tunnels.ResolveIncomingConnection(data.data(), uint32_t(data.size()), &info));
    sec::DataBlock<32, true> key;
    ASSERT_TRUE(b.tunnels._ComputeTunnelSecret({a_at_b, FILES}, key));
    // The resolved info must carry the key b derives on its own, since the secret itself does not
    // travel in the body.
    EXPECT_EQ(info.cipher_key, key);
    EXPECT_NE(info.event_handler, nullptr);
    EXPECT_EQ(b.tunnels.GetCableCount(), 1u);
    // A contact no longer mutual is refused, and no cable is made for it.
    b.Person(a_at_b)->SetRelationship(jxq::MRC_RELATION_ADDED);
    // The restart drops the cable made by the first resolve. Without it the count below would
    // still be 1 and would not show whether the refused call made one.
    b.tunnels.Term();
    // The same device address is used again because the data sealed above names it as the target.
    ASSERT_TRUE(b.tunnels.Init(b.downloads.c_str(), b.Device()));
    EXPECT_FALSE(b.tunnels.ResolveIncomingConnection(data.data(), uint32_t(data.size()), &info));
    EXPECT_EQ(b.tunnels.GetCableCount(), 0u);
}

TEST(PeerTunnels, ATunnelOpensOverLoopbackAndBothCablesListIt)
{
    PeerWorld world;
    ASSERT_TRUE(world.Started());
    PeerUser &a = world[0], &b = world[1];
    auto [b_at_a, a_at_b] = world.Befriend(a, b);
    const jxq::DhtAddress device = b.Device();
    // The pair returned is the tunnel's handle and the device it leads to.
    auto [tunnel, to] = a.tunnels._GetCable({b_at_a, FILES}, &device);
    ASSERT_TRUE(tunnel.IsValid());
    EXPECT_EQ(to, device);
    ASSERT_TRUE(Connected(a, tunnel));
    // The tunnel being connected at a does not say when b has listed it, so b's list is waited
    // for. The assertion also keeps the [0] below within bounds.
    ASSERT_TRUE(WaitUntil([&] { return b.tunnels.GetEndpoints({a_at_b, FILES}).size() == 1; }));
    EXPECT_EQ(b.tunnels.GetEndpoints({a_at_b, FILES})[0].device, a.Device());
    EXPECT_EQ(a.tunnels._GetTunnelPeer(tunnel), b_at_a);
    // Asked again, the connected tunnel is reused.
    EXPECT_EQ(a.tunnels._GetCable({b_at_a, FILES}, &device).first, tunnel);
}

TEST(PeerTunnels, TwoDevicesOfAContactShareOneCable)
{
    // Equal seeds give b and c one identity, while PeerWorld numbers devices by position, so
    // theirs are filled with 0xD1 and 0xD2.
    PeerWorld world({0x31, 0x32, 0x32}); // b and c are two devices of one user
    ASSERT_TRUE(world.Started());
    PeerUser &a = world[0], &b = world[1], &c = world[2];
    auto [b_at_a, a_at_b] = world.Befriend(a, b);
    EXPECT_EQ(PeerWorld::Add(c, a, true), a_at_b); // handles come from the identity
    // Befriend told a about b's device alone. The second device is reported by hand under the same
    // contact handle.
    a.tunnels.OnAccessPointsObserved(b_at_a, c.Device(), c.AccessPoints(), 1);
    const jxq::DhtAddress first = b.Device(), second = c.Device();
    auto one = a.tunnels._GetCable({b_at_a, FILES}, &first).first;
    auto two = a.tunnels._GetCable({b_at_a, FILES}, &second).first;
    ASSERT_TRUE(one.IsValid());
    ASSERT_TRUE(two.IsValid());
    EXPECT_NE(one, two);
    EXPECT_TRUE(Connected(a, one));
    EXPECT_TRUE(Connected(a, two));
    // Tunnels are made per device but the cable per contact and scenario: two handles, one cable,
    // two endpoints.
    EXPECT_EQ(a.tunnels.GetCableCount(), 1u);
    EXPECT_EQ(a.tunnels.GetEndpoints({b_at_a, FILES}).size(), 2u);
}

TEST(PeerTunnels, RemovingAContactsTunnelsKeepsItsCable)
{
    PeerWorld world;
    ASSERT_TRUE(world.Started());
    PeerUser &a = world[0], &b = world[1];
    auto [b_at_a, a_at_b] = world.Befriend(a, b);
    const jxq::DhtAddress device = b.Device();
    auto tunnel = a.tunnels._GetCable({b_at_a, FILES}, &device).first;
    ASSERT_TRUE(Connected(a, tunnel));
    a.tunnels.RemoveTunnels(b_at_a);
    // The endpoint list may empty some time after RemoveTunnels returns, so the test waits for it
    // before counting cables.
    ASSERT_TRUE(WaitUntil([&] { return a.tunnels.GetEndpoints({b_at_a, FILES}).empty(); }));
    EXPECT_EQ(a.tunnels.GetCableCount(), 1u);
    auto again = a.tunnels._GetCable({b_at_a, FILES}, &device).first;
    ASSERT_TRUE(again.IsValid());
    // A different handle shows that a new tunnel was opened and the removed one was not handed out
    // again.
    EXPECT_NE(again, tunnel);
    EXPECT_TRUE(Connected(a, again));
    EXPECT_EQ(a.tunnels.GetCableCount(), 1u);
}

TEST(PeerTunnels, DeviceAccessPointsKeepTheFreshestObservation)
{
    PeerWorld world;
    ASSERT_TRUE(world.Started());
    PeerUser& a = world[0];
    jxq::DhtAddress device;
    std::memset(device.Bytes, 0x44, 20);
    jxq::NodeAccessPoints first{}, second{}, out{};
    first.Bytes[1] = 1; // one local IPv4 endpoint
    first.Bytes[3] = 10;
    // Copying first leaves byte 3 as the one difference, so reading 10 or 11 from a lookup tells
    // which observation was kept.
    second = first;
    second.Bytes[3] = 11;
    a.tunnels.OnAccessPointsObserved(20, device, first, 100);
    a.tunnels.OnAccessPointsObserved(20, device, second, 99); // older: ignored
    ASSERT_TRUE(a.tunnels.LookupAccessPoints(20, device, out));
    EXPECT_EQ(out.Bytes[3], 10);
    a.tunnels.OnAccessPointsObserved(20, device, second, 100); // same time: replaces
    ASSERT_TRUE(a.tunnels.LookupAccessPoints(20, device, out));
    EXPECT_EQ(out.Bytes[3], 11);
    // A device never seen: no access points, and the console hears of it.
    testing_support::LogCapture log;
    // This device is stored above, but under contact 20. Asking under 21 finds nothing, so the
    // contact is part of the key as well as the device.
    EXPECT_FALSE(a.tunnels.LookupAccessPoints(21, device, out));
    const auto failed = std::find_if(log.lines.begin(), log.lines.end(),
                                     [](const testing_support::LogLine& line)
                                     { return line.text == "LookupAccessPoints failed!"; });
    // This must stop the test, as the next line dereferences the iterator.
    ASSERT_NE(failed, log.lines.end());
    EXPECT_TRUE(failed->type & os::LOG_CONSOLE);
}

TEST(PeerTunnels, ATunnelArrivingAfterTermIsRefused)
{
    PeerWorld world;
    ASSERT_TRUE(world.Started());
    PeerUser &a = world[0], &b = world[1];
    auto [b_at_a, a_at_b] = world.Befriend(a, b);
    // b's tunnels end before a opens anything, while b's network core keeps running and can still
    // be contacted.
    b.tunnels.Term();
    const jxq::DhtAddress device = b.Device();
    auto tunnel = a.tunnels._GetCable({b_at_a, FILES}, &device).first;
    // A valid handle means that the attempt was started, not that the other end answered.
    ASSERT_TRUE(tunnel.IsValid());
    // b's manager has no callback for the app any more: nothing reaches b's tunnels.
    std::vector<jxq::MLT_Endpoint> none;
    sec::DataBlock<32> uid;
    // The identifier is computed at a because b's tunnels have ended; both ends derive the same
    // one.
    ASSERT_TRUE(a.tunnels._ComputeTunnelUniqueID({b_at_a, FILES}, uid));
    // The expected outcome is the timeout: for two seconds no tunnel with this identifier may
    // appear at b.
    EXPECT_FALSE(WaitUntil([&] { return b.Mlt().GetTunnelsById(uid, none) > 0; }, std::chrono::seconds(2)));
    EXPECT_FALSE(a.Mlt().IsTunnelConnected(tunnel));
    (void)a_at_b;
}
