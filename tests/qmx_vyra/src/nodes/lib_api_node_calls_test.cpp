// The node, device and system calls and the node's reports, on a node over a core of the datagram
// fabric that the C calls reach while a test runs.
#include "Nubo/core/os/codec/base32.h"
#include "Nubo/core/os/codec/encoding.h"
#include "Nubo/core/os/command_line.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/mrc/mrc_cloud_client.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "qmx_vyra/src/base/contact_community.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/nodes/lib_api_system.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/node_client_version.h"
#include "qmx_vyra/src/nodes/node_sync_rates.h"
#include "tests/qmx_vyra/src/nodes/c_texts.h"
#include "tests/qmx_vyra/src/nodes/local_user_fixture.h"
#include "tests/qmx_vyra/src/nodes/node_device.h"
#include "tests/qmx_vyra/support/fake_replicated_store.h"
#include "tests/qmx_vyra/support/update_server_fake.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

namespace
{
using vyra_testing::Device;

// The copy goes by length, so the C text needs no terminating zero. A null pointer with length 0
// becomes the empty string instead of reaching the std::string constructor.
std::string Text(osn_cstr s) { return std::string(s.text ? s.text : "", s.length); }
// The address lets a test tell whether two calls hand out the same storage, which comparing the
// characters could not show.
const void* Where(osn_cstr s) { return s.text; }
using c_texts::Cstr;

// Member order matters: net and temp are passed to device, so they must be declared before it and
// are destroyed after it. node is only a reference into device and owns nothing.
class NodeCalls : public ::testing::Test
{
protected:
    testing_support::TempFolder temp;
    vyra_testing::FakeReplicatedStoreMaker store;
    fabric::Fabric net{31};
    Device device{net, temp, "a", "10.0.0.1"};
    osn::QuorvelFullNode& node = *device.node;

    // The C calls take no node argument and find the node and the core through these two globals.
    // Only borrowed addresses are stored; the fixture's device keeps the objects.
    void SetUp() override
    {
        osn::g_pQuorvelNode.store(&node);
        osn::g_pNetCore.store(&device.core);
    }
    // gtest runs TearDown before the fixture's members are destroyed, so the globals are cleared
    // while the device still exists and never point at a dead node or core.
    void TearDown() override
    {
        osn::g_pQuorvelNode.store(nullptr);
        osn::g_pNetCore.store(nullptr);
    }
    // A failed ASSERT in this helper returns from the helper only. The test is marked failed, but
    // the calling body goes on without a signed-in user.
    void SignIn()
    {
        const jxq::MrcRootSecretSeed seed = local_user_testing::SeedOf(6);
        ASSERT_TRUE(device.Sessions().UserCreate(rt::String_Ref("main"), 0, &seed));
    }
};
} // namespace

TEST(NodeTexts, VersionAndBuildInformationAreStaticAndWellFormed)
{
    osn_cstr version = osn_version();
    // regex_match must consume the whole text, so a stray character before or after the pattern
    // fails as well.
    EXPECT_TRUE(std::regex_match(
        Text(version),
        std::regex(R"(Protocol v0\.61\.738, build \d{4}/\d\d/\d\d \d\d:\d\d:\d\d \(Production/Release\))")))
        << Text(version);
    // Equal addresses are asked for, not just equal characters: a call that built a new string
    // each time would fail here.
    EXPECT_EQ(Where(osn_version()), Where(version));
    const std::string info = Text(osn_build_info());
    EXPECT_TRUE(std::regex_match(
        info,
        std::regex(R"(Nubo:[0-9a-f]{8}; qmx_vyra:[0-9a-f]{8}; qmx_extern_libs:[0-9a-f]{8}; )"
                   R"(qmx_net:[0-9a-f]{8}; quorvel_desktop:[0-9a-f]{8}; quorvel_desktop_ux:[0-9a-f]{8}; )")))
        << info;
    EXPECT_EQ(Where(osn_build_info()), Where(osn_build_info()));
}

TEST(NodeTexts, TheClientVersionTakesExactlyThreeNumbers)
{
    const std::string good = "1.2.3";
    osn_cstr text = Cstr(good);
    ASSERT_TRUE(osn_set_client_version(&text));
    // Each text must be refused and must leave the earlier 1.2.3 in place. "4.5.6." is the
    // sharpest case: its three numbers are readable and differ from the stored ones, so a parser
    // that stored them before noticing the last dot would be caught.
    for(const std::string bad : {"1.2", "1.2.3.4", "1.x.3", "", "1..3", "4.5.6."})
    {
        osn_cstr t = Cstr(bad);
        EXPECT_FALSE(osn_set_client_version(&t)) << bad;
        // Combined holds one byte per number here, so 1.2.3 reads 0x010203.
        EXPECT_EQ(osn::GetClientVersion().Combined(), 0x010203) << bad;
    }
    EXPECT_FALSE(osn_set_client_version(nullptr));
}

TEST(NodeTexts, LocaleAndTimeZoneBounds)
{
    osn_device_set_locale(1);
    EXPECT_EQ(osn_device_get_locale(), 1);
    // An unknown locale falls back to 0 and does not keep the earlier 1. The time zone below
    // behaves the other way and keeps its last valid value.
    osn_device_set_locale(5);
    EXPECT_EQ(osn_device_get_locale(), 0);
    osn_device_set_timezone(-12);
    EXPECT_EQ(osn_device_get_timezone(), -12);
    // 13 and -13 lie just outside the range; both are ignored, so the -12 set before them is still
    // read back.
    osn_device_set_timezone(13);
    osn_device_set_timezone(-13);
    EXPECT_EQ(osn_device_get_timezone(), -12);
    // The time zone outlives this test, as no fixture resets it, so it is put back to 0 for
    // whatever runs next in the process.
    osn_device_set_timezone(0);
}

TEST(SyncRates, TheDataRateIsRememberedUntilItHolds)
{
    osn_workload w = {};
    // Only messages are missing. The two byte stores have a gap of zero, and their terms 1/1000
    // vanish in integer division, so the message counts alone drive the rates below.
    w.msg_total = 100, w.msg_missing = 10;
    w.dkvs_total_bytes = 1000, w.dkvs_missing_bytes = 0;
    w.hvs_total_bytes = 1000, w.hvs_missing_bytes = 0;
    osn::DataSyncMemory memory;
    // g = (40000|1)/100 + 1/1000 + 1/1000 = 400, r = 9600
    EXPECT_EQ(osn::DataSyncRate(w, 10000, memory), 960);
    EXPECT_EQ(osn::DataSyncRate(w, 10500, memory), 960) << "unchanged, 0.5 s";
    // 11001 - 10000 = 1001 ms with the same workload. The rate becomes whole although ten messages
    // are still missing.
    EXPECT_EQ(osn::DataSyncRate(w, 11001, memory), 1000) << "a small gap held for over 1 s";
    w.msg_missing = 20; // g = 800: only 5 s makes it whole
    // (80000|1)/100 = 800 leaves 9200 of 10000, so 920. This differs from the remembered rate, so
    // the waiting time starts again at 12000: 16000 is 4000 ms later and still 920, 17001 is 5001
    // ms later and whole.
    EXPECT_EQ(osn::DataSyncRate(w, 12000, memory), 920);
    EXPECT_EQ(osn::DataSyncRate(w, 16000, memory), 920);
    EXPECT_EQ(osn::DataSyncRate(w, 17001, memory), 1000);
    // One empty total is enough for rate 0, whatever the other counts say. It also clears the
    // memory, so an old waiting time cannot carry over to a later reading.
    w.hvs_total_bytes = 0;
    EXPECT_EQ(osn::DataSyncRate(w, 18000, memory), 0);
    EXPECT_EQ(memory.rate, -1) << "forgotten";
}

// The results follow (total + 1 - missing) / (total + 1) in thousandths: 99 and 9 give 91/100, so
// 910. The added one keeps an empty total from dividing by zero and makes it 1000.
TEST(SyncRates, TheMessageRate)
{
    EXPECT_EQ(osn::MessageSyncRate(0, 0, 10000), 1000);
    EXPECT_EQ(osn::MessageSyncRate(99, 0, 10000), 1000);
    EXPECT_EQ(osn::MessageSyncRate(99, 9, 10000), 910);
    // Nothing is missing, yet the small third argument holds the rate at 900. The next case shows
    // that this is no deduction: 51/100 stays 510 even at 100.
    EXPECT_EQ(osn::MessageSyncRate(99, 0, 4999), 900) << "missed lately";
    EXPECT_EQ(osn::MessageSyncRate(99, 49, 100), 510);
}

TEST_F(NodeCalls, ConfigurationByteReachesTheRelayAndForcesThePushConfiguration)
{
    // The time stamp compared below is kept in the user's storage, so a user is signed in before
    // it is read.
    SignIn();
    node.UpdatePushConfig(true);
    const int64_t first = node.GetUserStorage().GetRuntime().GetAs<int64_t>("last_obs", 0);
    // The clock has to move between the two stamps; otherwise a forced update would write the same
    // time and the greater-than check could not tell it from no update.
    net.Clock().Advance(1000);
    osn_device_set_config(4);
    EXPECT_EQ(osn_device_get_config(), 4u);
    EXPECT_EQ(device.core.GetMessageRelay()->GetFlagByte(), 0x80);
    EXPECT_GT(node.GetUserStorage().GetRuntime().GetAs<int64_t>("last_obs", 0), first);
    // 3 sets the two bits below 4. The relay's byte drops back to 0, so of these values only the 4
    // bit is carried over as 0x80.
    osn_device_set_config(3);
    EXPECT_EQ(device.core.GetMessageRelay()->GetFlagByte(), 0);
}

TEST_F(NodeCalls, PushIdentifierAndPushedData)
{
    const uint8_t token[] = {1, 2, 3};
    // The empty identifier has a valid pointer and length 0, so its refusal rests on the length
    // and not on a null check.
    osn_cdata given = {3, token}, empty = {0, token};
    EXPECT_FALSE(osn_device_set_push_identifier(&empty));
    EXPECT_FALSE(osn_device_set_push_identifier(nullptr));
    EXPECT_TRUE(osn_device_set_push_identifier(&given));
    EXPECT_EQ(node.GetPushIdentifier(), std::string("\1\2\3", 3));
    std::vector<uint8_t> bytes(200, 0);
    // Zero bytes are no valid push message at full size, cut down to three bytes, or as a null
    // pointer. Each must be refused without a crash.
    EXPECT_FALSE(osn_device_recv_im_push_data(bytes.data(), int32_t(bytes.size())));
    EXPECT_FALSE(osn_device_recv_im_push_data(bytes.data(), 3));
    EXPECT_FALSE(osn_device_recv_im_push_data(nullptr, 0));
    // The same identifier that was accepted above is now refused, because the call has no node to
    // give it to.
    osn::g_pQuorvelNode.store(nullptr);
    EXPECT_FALSE(osn_device_set_push_identifier(&given));
}

TEST_F(NodeCalls, AllSixteenNetworkSwitchRows)
{
    // In each row the first four digits are the switches of gossip words 0 and 1, and the fifth is
    // the broadcast switch handed to the replicated store. Row 9, "01100", turns on switches 1 and
    // 2 and stops the broadcast.
    const char* expected[16] = {"11111", "11101", "11111", "11101", "11001", "11001", "11001", "11001",
                                "00110", "01100", "11111", "11101", "00110", "01100", "11001", "11001"};
    jxq::MrcMessageCloudClient* cloud = node.GetRelayCloudBackup();
    ASSERT_NE(cloud, nullptr);
    for(uint32_t index = 0; index < 16; index++)
    {
        // Bit 8 means cellular, while the three lower bits mean that a setting is off. Index 10 is
        // 8 + 2: cellular, ae on, ldu off, supernode on.
        const bool cellular = index & 8, ae = !(index & 4), ldu = !(index & 2), supernode = !(index & 1);
        ASSERT_EQ(osn::NetworkSwitchIndex(cellular, ae, ldu, supernode), index);
        osn_set_network_state(cellular, ae, ldu, supernode);
        const osn::NetworkSwitches s = node.GetNetworkSwitches();
        for(int i = 0; i < 4; i++)
        {
            EXPECT_EQ(s.gossip[0][i], expected[index][i] - '0') << index;
            EXPECT_EQ(s.gossip[1][i], expected[index][i] - '0') << index;
            // The third gossip word does not follow the table; it stays all ones in every row.
            EXPECT_EQ(s.gossip[2][i], 1) << index;
        }
        // The fake store logs its calls in order, so the last entry belongs to the state just set.
        EXPECT_EQ(store.script.Calls().back(), std::string("broadcast ") + expected[index][4]) << index;
        EXPECT_EQ(cloud->upload_switch.load(), ae) << index;
        // The condition reads as (cellular && ae) ? !ldu : ae. Off cellular the download follows
        // ae. On cellular with ae it runs just when ldu is off: row 8 gives false, row 10 gives
        // true.
        EXPECT_EQ(cloud->download_switch.load(), cellular && ae ? !ldu : ae) << index;
    }
    // Cellular with large uploads off downloads from the cloud.
    osn_set_network_state(true, true, false, true);
    // This is row 10 again, with the outcome written out rather than computed, so an error in the
    // formula above could not hide it.
    EXPECT_TRUE(cloud->download_switch.load());
}

TEST_F(NodeCalls, DeveloperModes)
{
    struct Case
    {
        uint32_t mode;
        uint8_t word[4];
    } cases[] = {
        {1, {1, 1, 0, 0}}, {2, {1, 1, 1, 1}}, {3, {0, 0, 1, 1}}, {0, {0, 0, 0, 0}}, {9, {0, 0, 0, 0}}};
    // Mode 9 is not a known mode and ends like mode 0, with everything off.
    for(const Case& c : cases)
    {
        osn_set_network_devmode(c.mode);
        const osn::NetworkSwitches s = node.GetNetworkSwitches();
        // A developer mode sets all three words alike, unlike the network state, which leaves the
        // third at ones.
        for(int w = 0; w < 3; w++)
            EXPECT_EQ(std::memcmp(s.gossip[w], c.word, 4), 0) << c.mode;
    }
    // The previous mode left every switch at 0, so the 1 in position 2 can only come from this
    // call.
    osn_set_network_devmode(4); // the cellular row with everything on: "00110"
    const osn::NetworkSwitches s = node.GetNetworkSwitches();
    EXPECT_EQ(s.gossip[0][2], 1);
    EXPECT_EQ(s.gossip[0][0], 0);
    EXPECT_EQ(store.script.Calls().back(), "broadcast 0");
}

TEST_F(NodeCalls, WorkloadAndNetworkStatusWithoutANodeOrConnection)
{
    // The numbers come from the fake store's script, so the call must fetch them through the node
    // rather than work them out itself.
    store.script.workload.total_count = 7;
    store.script.workload.missing_bytes = 9;
    osn_workload w;
    osn_sys_workload(&w);
    EXPECT_EQ(w.dkvs_total_count, 7);
    EXPECT_EQ(w.dkvs_missing_bytes, 9);
    EXPECT_EQ(w.sync_rate, 0) << "no messages";
    osn_network_status status;
    // The 0xAB fill makes any field the call leaves unwritten differ from the zeroed struct;
    // memcmp also covers padding bytes.
    std::memset(&status, 0xAB, sizeof(status));
    // The core goes first while the node stays, which shows that network status and time depend on
    // the core pointer.
    osn::g_pNetCore.store(nullptr);
    osn_sys_network_status(&status);
    const osn_network_status zero = {};
    EXPECT_EQ(std::memcmp(&status, &zero, sizeof(status)), 0);
    EXPECT_EQ(osn_sys_time(), 0);
    // w still holds 7 and 9 from the first call, so reading 0 shows that the struct is cleared and
    // not just left alone when there is no node.
    osn::g_pQuorvelNode.store(nullptr);
    osn_sys_workload(&w);
    EXPECT_EQ(w.dkvs_total_count, 0);
    EXPECT_EQ(osn_sys_message_syncrate(), 0);
    EXPECT_EQ(Text(osn_sys_diagnosis()), "");
}

// A core that runs but has lost its last interface answers as no core does.
TEST_F(NodeCalls, NetworkStatusOfARunningCoreThatLostItsConnection)
{
    osn_network_status status;
    osn_sys_network_status(&status);
    EXPECT_NE(status.net_state, 0) << "connected at first";
    // The host loses its IPv4 address, and Changed() announces it. The core notices only as the
    // fabric runs on, hence the 3000 ms before the state is checked.
    device.host.v4.clear();
    device.host.Changed();
    net.Run(3000);
    ASSERT_EQ(device.core.GetConnectionState(), jxq::NETWORK_DISCONNECTED);
    // The core is still published, so the zeros checked below must come from its lost connection
    // and not from a null pointer.
    ASSERT_NE(osn::g_pNetCore.load(), nullptr);
    std::memset(&status, 0xAB, sizeof(status));
    osn_sys_network_status(&status);
    const osn_network_status zero = {};
    EXPECT_EQ(std::memcmp(&status, &zero, sizeof(status)), 0);
}

TEST_F(NodeCalls, TheReportsAndTheConsoleWords)
{
    rt::String core;
    node.GetStateReport(core);
    const std::string lines(core.Begin(), size_t(core.GetLength()));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 26);
    // rfind with position 0 can match only at the start, so this is a starts-with test. The report
    // must open with this line.
    EXPECT_EQ(lines.rfind("DKVS Outdated Count : 0\n", 0), 0u) << lines;
    EXPECT_NE(lines.find("\nGDP Dropped Bytes   : 0\n"), std::string::npos) << lines;

    SignIn();
    osn_cstr report = osn_sys_diagnosis();
    const std::string text = Text(report);
    // The diagnosis text belongs to the caller, unlike the static version text. It is copied first
    // and then released with osn_free.
    osn_free(const_cast<char*>(report.text));
    EXPECT_NE(text.find("\n*** Core Workload ***\nDKVS Outdated Count : 0\n"), std::string::npos);
    const std::string flows = "\n*** Subspace Message Flows ***\n";
    ASSERT_GE(text.size(), flows.size());
    EXPECT_EQ(text.substr(text.size() - flows.size()), flows) << "no community joined";

    // Runs one console line, checks whether the node claims the word as its own, and returns what
    // was written.
    auto answer = [&](const char* line, bool expected_result)
    {
        rt::String out;
        EXPECT_EQ(node._OnCommand(os::CommandLine(rt::String_Ref(line)), out), expected_result) << line;
        return std::string(out.Begin(), size_t(out.GetLength()));
    };
    EXPECT_EQ(answer("osn.version", true), Text(osn_version()));
    EXPECT_EQ(answer("osn.info", true), Text(osn_build_info()));
    // lines was taken before the sign-in, so this also requires that signing in changes nothing in
    // the state report.
    EXPECT_EQ(answer("osn.core", true), lines);
    EXPECT_NE(answer("osn.report", true).find(flows), std::string::npos);
    // Signed in, device sync lists this device.
    EXPECT_EQ(answer("osn.devices", true).rfind("<", 0), 0u);
    // An unknown word is declined and leaves the output empty.
    EXPECT_EQ(answer("osn.nothing", false), "");
    EXPECT_EQ(answer("osn.location 8.8.4.4", true).rfind("8.8.4.4 ", 0), 0u);
    EXPECT_EQ(answer("version", true), Text(osn_version()));
}

TEST_F(NodeCalls, TheUpgradeStatusJudgesTheRecordAndASignedLocalManifestOnly)
{
    osn::SetClientVersion(osn::VersionNumbers::Parse("1.2.3", 0));
    vyra_testing::ManifestSigner signer(11);
    // From here only signer 11 is accepted, which makes signer 12 below a stranger.
    signer.TrustOnly();
    EXPECT_EQ(osn_sys_upgrade_status().status, -1) << "no record";
    {
        // The record map is shared with the fake store, so it is changed under the store's lock.
        // The block ends the hold before the status is asked for.
        std::lock_guard<std::mutex> hold(store.script.lock);
        store.script.records[vyra_testing::FakeReplicatedStore::Script::Of(
            100, osn::settings::SystemAlertPublicDataKey())] =
            R"({"release":"r","macos":{"latest":"1.2.9"}})";
    }
    osn_upgrade_info info = osn_sys_upgrade_status();
    // 1.2.9 against the client's 1.2.3 differs in the third number and gives 2. The local
    // manifest's 2.0 changes the first number and gives 1, so the status tells which source was
    // used.
    EXPECT_EQ(info.status, 2);
    EXPECT_EQ(Text(info.latest_version), "1.2.9");
    EXPECT_EQ(Text(info.release_info), "r");

    // The local manifest is looked up in the working directory, which is shared by the whole
    // process. The checks up to the restore are EXPECTs, so a failure does not skip it.
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(temp.path);
    const std::string local = R"({"macos":{"latest":"2.0"}})";
    temp.Put("upgrade.json", local);
    EXPECT_EQ(osn_sys_upgrade_status().status, 2) << "no signature beside it";
    temp.Put("upgrade.sig", vyra_testing::ManifestSigner(12).SignatureFile(local));
    EXPECT_EQ(osn_sys_upgrade_status().status, 2) << "signed by a stranger";
    temp.Put("upgrade.sig", signer.SignatureFile(local));
    EXPECT_EQ(osn_sys_upgrade_status().status, 1) << "signed";
    std::filesystem::current_path(was);
    // The signer lookup is global too and would otherwise stay in force for later tests.
    osn::settings::SetManifestSignerLookup(nullptr);
}

// Communities in the report: one whose swarm the core joined is listed with its slot, swarm and
// address; one whose swarm it did not join is left out; no community's secret is written.
TEST_F(NodeCalls, TheReportListsTheJoinedCommunitiesWithoutTheirSecrets)
{
    SignIn();
    auto community = [&](uint8_t n)
    {
        const std::string name = "community " + std::to_string(n);
        osn::ContactCommunity* c = osn::ContactCommunity::Allocate(rt::String_Ref(name), false, false, {}, 0);
        std::memset(c->Address, n, sizeof(c->Address));
        std::memset(c->Secret, n, sizeof(c->Secret)); // the record's own, which names it in the book
        // The sum is cut to a byte: 0x31 gives 0xF1 and 0x42 gives 0x02. The joined community's
        // secret thus shares no byte with its address, and finding it in the report could not be a
        // chance match.
        std::memset(c->CommunitySecret, 0xC0 + n, sizeof(c->CommunitySecret));
        std::memset(c->SwarmAddress, n, sizeof(c->SwarmAddress));
        return static_cast<const osn::ContactCommunity*>(node.GetContacts()._InsertContact(c));
    };
    const osn::ContactCommunity* joined = community(0x31);
    const osn::ContactCommunity* apart = community(0x42);
    ASSERT_NE(joined, nullptr);
    ASSERT_NE(apart, nullptr);
    const uint32_t slot = device.core._GetSwarmBroadcast()->Join(joined->GetSwarmAddress(), 6, "c");
    ASSERT_NE(slot, 0u);
    // These conditions are asserted first, so that a community absent from the report cannot be
    // put down to an unready book, a missing user or a failed join.
    ASSERT_TRUE(node.GetContacts().IsInitialised());
    ASSERT_TRUE(node.IsUserSignedIn());
    ASSERT_EQ(device.core._GetSwarmBroadcast()->GetSwarmIdFromAddress(joined->GetSwarmAddress()), slot);
    {
        // The snapshot keeps the list in place during the walk, and its block releases it before
        // the report is made.
        osn::Contacts::Snapshot book(node.GetContacts().GetList());
        int communities = 0;
        for(const auto& [handle, record] : book->ByHandle)
            communities += record && record->GetKind() == osn::CONTACT_COMMUNITY;
        ASSERT_EQ(communities, 4); // these two beside the built-in system and partner communities
    }

    rt::String out;
    node.GetCoreReport(out);
    const std::string report(out.Begin(), size_t(out.GetLength()));
    std::string head = "#" + std::to_string(slot);
    // The slot column is four wide: slot 7 is searched as "#7" and two spaces.
    head.resize(4, ' ');
    EXPECT_NE(report.find(head + "Swarm   : "), std::string::npos) << report;
    EXPECT_NE(report.find(std::string(jxq::tos(joined->GetSwarmAddress()).Begin())), std::string::npos)
        << report;
    EXPECT_EQ(report.find(std::string(jxq::tos(apart->GetSwarmAddress()).Begin())), std::string::npos)
        << report;
    EXPECT_NE(report.find("    Address : "), std::string::npos);
    EXPECT_NE(report.find("    Peer Forward  : 0\n    Peer Backward : 0\n    Message Total      : "),
              std::string::npos)
        << report;
    // The extra zeroed byte ends the text, as find below takes it as a C string. The secret is
    // searched for in Base32 and then in hex.
    char secret_text[os::Base32EncodeLength(32) + 1] = {};
    os::Base32CrockfordEncode(secret_text, joined->CommunitySecret, 32);
    EXPECT_EQ(report.find(secret_text), std::string::npos);
    rt::String hex;
    ASSERT_TRUE(
        os::Base16Encode(rt::String_Ref(reinterpret_cast<const char*>(joined->CommunitySecret), 32), hex));
    EXPECT_EQ(report.find(std::string(hex.Begin(), size_t(hex.GetLength()))), std::string::npos);
}
