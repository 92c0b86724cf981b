// The core's API modules "core" and "swarm".
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/gossip_nettime.h"
#include "qmx_net/src/local_swarm.h"
#include "qmx_net/src/mlt/mlt.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_net/src/api/api_fixture.h"
#include "tests/support/temp_folder.h"

#include <cstring>
#include <regex>

namespace
{
using api_test::ApiCore;

class CoreApi : public ApiCore
{
protected:
    // Starts with the data service paused, so that "load_delayed" has something to lift.
    void SetUp() override { Start(jxq::NETSVC_API | jxq::NETSVC_CON | jxq::NETSVC_PBC | jxq::NETSVC_PAUSED); }
};

TEST_F(CoreApi, Status)
{
    // The "inc" of a request comes back in its reply, between "rsp" and "ret". The API and paused
    // bits are in the start mask too but are not listed as modules.
    EXPECT_EQ(
        Invoke("core.status", "", "3"),
        R"({"rsp":"core.status","inc":"3","ret":{"initialized":false,"internet":"intranet","modules":["pbc","con"]}})");
    core._SetPortMappingState(jxq::PORTMAP_MAPPED);
    EXPECT_NE(Invoke("core.status").find(R"("internet":"intranet+upnp")"), std::string::npos);
}

TEST_F(CoreApi, Version)
{
    std::string reply = Invoke("core.ver");
    // The date and time differ between builds, so only their shape is checked.
    EXPECT_TRUE(std::regex_match(
        reply,
        std::regex(
            R"(\{"rsp":"core.ver","ret":"version 1\.1, build [A-Z][a-z]{2} \d{1,2} \d{4} \d\d:\d\d:\d\d"\})")))
        << reply;
}

TEST_F(CoreApi, InitErrorsChangeNothing)
{
    struct Case
    {
        std::string arguments, reply_tail;
    } cases[] = {
        {"", R"("err":109,"ret":"`app_name` is not specified or is ill-formatted"})"},
        {"app_name", R"("err":109,"ret":"`app_name` is not specified or is ill-formatted"})"},
        {R"({"hob":1,"pbc":1})", R"("err":109,"ret":"`app_name` is not specified or is ill-formatted"})"},
        {R"({"hob":1,"app_name":"a","mrc":{"media_dir":"/m"}})",
         R"("err":103,"ret":"`mrc.msgs_dir` should be specified as a storage directory"})"},
        {R"({"app_name":"a","kvs":{}})",
         R"("err":103,"ret":"`kvs.kv_dir` should be specified as a storage directory"})"},
        {R"({"app_name":"a","hob":1,"bogus":1})", R"("err":105,"ret":"key `bogus` is unexpected"})"},
        {R"({"app_name":"a","mrc":{"msgs_dir":"/m"}})", R"("err":106,"ret":"`mrc.default_swarm` should)"},
        {R"({"app_name":"a","mrc":{"msgs_dir":"/m","default_swarm":"xyz"}})",
         R"("err":107,"ret":"\"xyz\" is not a well-formatted encoding of a DHT address"})"},
    };
    // The cases share one core, so each failure must leave it uninitialized; otherwise the next
    // case would get error 102, "initialized already", in place of its own.
    for(const Case& c : cases)
    {
        std::string reply = Invoke("core.init", c.arguments);
        EXPECT_NE(reply.find(c.reply_tail), std::string::npos) << c.arguments << " -> " << reply;
        EXPECT_FALSE(core.IsApiInitialized());
        // Two of the cases name "hob" ahead of the key that fails and one names it with no
        // "app_name" at all, so the arguments have to be checked in full before a module is
        // switched on.
        EXPECT_EQ(core.GetStartMask() & jxq::NETSVC_HOB, 0u);
        EXPECT_TRUE(core.GetAppName().IsEmpty());
    }
}

TEST_F(CoreApi, InitSwitchesModulesOnOnce)
{
    EXPECT_EQ(Invoke("core.load_delayed"),
              R"({"rsp":"core.load_delayed","err":108,"ret":"core is not initialized yet"})");
    // The presence of a key counts, not its value: "hob":false and "pbc":0 are both answered with
    // true.
    EXPECT_EQ(Invoke("core.init", R"({"app_name":"vyra","hob":false,"mlt":1,"pbc":0})"),
              R"({"rsp":"core.init","ret":{"hob":true,"mlt":true,"pbc":true}})");
    EXPECT_TRUE(core.IsApiInitialized());
    EXPECT_EQ(core.GetAppName(), rt::String_Ref("vyra"));
    const uint32_t bits = jxq::NETSVC_HOB | jxq::NETSVC_MLT;
    // The bits must be set in two places: the mask the core goes by and the node description.
    EXPECT_EQ(core.GetStartMask() & bits, bits);
    EXPECT_EQ(core.GetNodeDesc().GetModuleBits() & bits, bits);
    EXPECT_NE(core.GetMultiLinkTunnels(), nullptr);
    EXPECT_EQ(Invoke("core.init", R"({"app_name":"b"})"),
              R"({"rsp":"core.init","err":102,"ret":"core has been initialized already"})");
    ASSERT_TRUE(core.IsDataServicePaused());
    // Lifts the pause. "ret" stays empty because there is no media store here whose delay could be
    // lifted.
    EXPECT_EQ(Invoke("core.load_delayed"), R"({"rsp":"core.load_delayed","ret":{}})");
    EXPECT_FALSE(core.IsDataServicePaused());
}

// Only the first "mrc" and "kvs" count. Without swarm broadcast the relay has no swarm and does not
// start; the storage factory stays for the key-value stores.
TEST_F(CoreApi, InitReadsOnlyTheFirstStorageKeys)
{
    // The second "mrc" and "kvs" are empty objects. Were they read, the missing directories would
    // give error 103 and fail the whole request.
    EXPECT_EQ(Invoke("core.init",
                     R"({"app_name":"a","mrc":{"msgs_dir":"/m","default_swarm":)"
                     R"("0123456789abcdef0123456789abcdef01234567","flags":["delay_load"]},"mrc":{},)"
                     R"("kvs":{"kv_dir":"/k","flags":["db_single"]},"kvs":{}})"),
              R"({"rsp":"core.init","ret":{"gdp":false,"mrc":false,"kvs":true}})");
    EXPECT_NE(core.GetStorageFactory(), nullptr);
    // Stop releases the storage factory, so a pointer taken from GetStorageFactory must not be
    // used after it.
    core.Stop();
    EXPECT_EQ(core.GetStorageFactory(), nullptr);
}

TEST_F(CoreApi, InitWithoutKeyValueStoresKeepsNoStorage)
{
    // A relay that cannot start is reported as false under its key; the request as a whole still
    // succeeds and carries no error.
    EXPECT_EQ(Invoke("core.init", R"({"app_name":"a","mrc":{"msgs_dir":"/m","default_swarm":)"
                                  R"("0123456789abcdef0123456789abcdef01234567"}})"),
              R"({"rsp":"core.init","ret":{"mrc":false}})");
    EXPECT_EQ(core.GetStorageFactory(), nullptr);
}

TEST_F(CoreApi, InitOnAStoppedCore)
{
    core.Stop();
    ASSERT_NE(Api(), nullptr); // the local API outlives a stop
    // The arguments are valid, so the error can come only from the state of the core.
    EXPECT_EQ(Invoke("core.init", R"({"app_name":"a"})"),
              R"({"rsp":"core.init","err":101,"ret":"core has been shutdown"})");
}

TEST_F(CoreApi, Shutdown)
{
    // The recorder has to exist before the request, or it would miss the event raised during the
    // call.
    fabric::EventRecorder events;
    EXPECT_EQ(Invoke("core.shutdown"), R"({"rsp":"core.shutdown","ret":true})");
    EXPECT_TRUE(core._GetExitFlag());
    EXPECT_EQ(events.Count(jxq::MODULE_CORE, jxq::CORE_EXIT), 1u);
}

TEST_F(CoreApi, TimeRepliesEverySecond)
{
    // Nothing is answered at once. The replies arrive through the sink as the fabric runs, two of
    // them within 2100 ms, each with the "inc" of the request.
    EXPECT_EQ(Invoke("core.time", "", "t"), "");
    net.Run(2100);
    ASSERT_EQ(replies.size(), 2u);
    std::regex shape(R"(\{"rsp":"core.time","inc":"t","ret":\{"time":(\d+),"deviation":0,"stablity":0\}\})");
    std::smatch first, second;
    // The matches hold iterators into the strings in replies, so no further reply may arrive until
    // they have been read below.
    ASSERT_TRUE(std::regex_match(replies[0], first, shape)) << replies[0];
    ASSERT_TRUE(std::regex_match(replies[1], second, shape)) << replies[1];
    EXPECT_EQ(std::stoll(second[1]) - std::stoll(first[1]), 1000);
}

TEST_F(CoreApi, UnknownActionsAndTheSwarmModuleWithoutDht)
{
    EXPECT_EQ(Invoke("core.nothing"),
              R"({"rsp":"core.nothing","err":3,"ret":"unsupported action in `core.nothing`"})");
    // Code 2 tells that the module is not there, whereas code 3 above is for an action unknown to
    // a module that is.
    EXPECT_NE(Invoke("swarm.join").find(R"("err":2,)"), std::string::npos);
}

class CoreApiWithDht : public ApiCore
{
protected:
    // The console is not in this mask, so the status lists "dht" alone.
    void SetUp() override { Start(jxq::NETSVC_DHT | jxq::NETSVC_API); }
    static jxq::DhtAddress MainSwarm()
    {
        jxq::DhtAddress a;
        std::memset(a.Bytes, 0x5A, sizeof(a.Bytes));
        return a;
    }
};

// The DHT brings swarm broadcast, here without a joined swarm.
TEST_F(CoreApiWithDht, StatusCountsTheRoutingTables)
{
    EXPECT_EQ(Invoke("core.status"),
              R"({"rsp":"core.status","ret":{"initialized":false,"internet":"intranet",)"
              R"("dht_nodes":[0,0],"modules":["dht"],"swarms":{}}})");
}

// The swarm actions reach the relay's extended swarms: "join" takes an object, "leave" the address
// bare or in quotes; the main swarm cannot be joined again and only extended swarms are left.
TEST_F(CoreApiWithDht, SwarmActionsJoinAndLeaveTheRelaysExtendedSwarms)
{
    testing_support::TempFolder tmp;
    const jxq::DhtAddress main_swarm = MainSwarm();
    // This has to come before "core.init": the request names no "default_swarm", so the relay
    // needs a swarm already joined, or the answer would be error 106.
    ASSERT_NE(core._GetSwarmBroadcast()->Join(main_swarm, 8, {}), 0u);
    EXPECT_EQ(Invoke("core.init", R"({"app_name":"a","mrc":{"msgs_dir":")" + (tmp / "m") + "\"}}"),
              R"({"rsp":"core.init","ret":{"mrc":true}})");
    const std::string other = "0123456789abcdef0123456789abcdef01234567";
    EXPECT_EQ(Invoke("swarm.join", R"({"address":")" + other + "\"}"), R"({"rsp":"swarm.join","ret":null})");
    jxq::DhtAddress joined;
    ASSERT_TRUE(joined.FromString(rt::String_Ref(other)));
    // Asks the relay itself, as the reply to "swarm.join" carries only null.
    EXPECT_TRUE(core.GetMessageRelay()->Active(joined));
    EXPECT_EQ(Invoke("swarm.leave", "'" + other + "'"), R"({"rsp":"swarm.leave","ret":null})");
    // The address was left one line earlier, so leaving it again is refused with 126. That code
    // also shows the double quotes were taken off, since an address that cannot be read gives 107.
    EXPECT_NE(Invoke("swarm.leave", "\"" + other + "\"").find(R"("err":126,)"), std::string::npos);
    EXPECT_NE(Invoke("swarm.join", R"({"address":"zz"})").find(R"("err":107,"ret":"\"zz\" is not)"),
              std::string::npos);
    const std::string main(jxq::tos(main_swarm).Begin());
    // A well-formed address that is refused for being the main swarm, hence 125 and not 107.
    EXPECT_NE(Invoke("swarm.join", R"({"address":")" + main + "\"}").find(R"("err":125,)"),
              std::string::npos);
}

// Only names beginning with "swarm." reach the swarm actions; "swarm/join" is a core action.
TEST_F(CoreApiWithDht, SwarmActionsWithoutRelay)
{
    // "x" is no valid address, yet the error is 124: the relay is looked for before the address is
    // read.
    EXPECT_EQ(Invoke("swarm.join", R"({"address":"x"})"),
              R"({"rsp":"swarm.join","err":124,"ret":"message relay core(MRC) is not available"})");
    EXPECT_NE(Invoke("swarm.leave", "'x'").find(R"("err":124,)"), std::string::npos);
    EXPECT_EQ(Invoke("swarm/join"),
              R"({"rsp":"swarm/join","err":3,"ret":"unsupported action in `swarm/join`"})");
    EXPECT_EQ(Invoke("swarm.other"),
              R"({"rsp":"swarm.other","err":3,"ret":"unsupported action in `swarm.other`"})");
}

// The network time in a status or "time" reply, made comparable.
std::string WithoutTime(const std::string& reply)
{
    // Replaces the digits after either key and keeps the key itself through $1, so that "time":123
    // becomes "time":T. The deviation and the fields after it stay and are compared exactly.
    return std::regex_replace(reply, std::regex(R"(("net_time":\[|"time":)\d+)"), "$1T");
}

// Fills the address with one byte, so its text is the same two digits twenty times: 0x11 gives
// forty ones.
jxq::DhtAddress SwarmAddress(uint8_t fill)
{
    jxq::DhtAddress a;
    std::memset(a.Bytes, fill, sizeof(a.Bytes));
    return a;
}

// The network clock, LAN discovery (with swarm broadcast) and the tunnels, beside a second core
// that LAN discovery finds.
class CoreApiWithModules : public ApiCore
{
protected:
    // Must be declared before peer, whose core is added to this host; members are initialized in
    // the order of declaration.
    fabric::Host& other = net.AddHost({"10.0.0.2/24"});
    jxq::NetworkServiceCore& peer = net.AddCore(other);

    void SetUp() override
    {
        Start(jxq::NETSVC_API | jxq::NETSVC_GNT | jxq::NETSVC_LSM | jxq::NETSVC_MLT);
        ASSERT_TRUE(peer.Start("peer", 5000, {}, jxq::NETSVC_LSM));
        // Gives LAN discovery time to find the peer; the tests count on "nearby":1 from the start.
        net.Run(3000);
    }
    // Needs NETSVC_GNT in the start mask, as the pointer is not checked.
    jxq::GossipNetworkTime& Clock() { return *core._GetNetworkTime(); }
};

// Without the DHT a swarm's entry has no peer counts; the first swarm joined is the default.
TEST_F(CoreApiWithModules, StatusNamesEachModule)
{
    EXPECT_EQ(WithoutTime(Invoke("core.status")),
              R"({"rsp":"core.status","ret":{"initialized":false,"internet":"intranet",)"
              R"("net_time":[T,0,false,false],"nearby":1,"modules":["gnt","lsm","mlt"],"swarms":{}}})");
    jxq::SwarmBroadcast& swarms = *core._GetSwarmBroadcast();
    // Join returns the number of the swarm, counted from 1, so the repeated address gets 1 again.
    ASSERT_EQ(swarms.Join(SwarmAddress(0xAA), 8, {}), 1u);
    ASSERT_EQ(swarms.Join(SwarmAddress(0x11), 8, {}), 2u);
    ASSERT_EQ(swarms.Join(SwarmAddress(0xAA), 8, {}), 1u); // a second reference, not a second swarm
    // The swarms are listed as they were joined, 0xAA ahead of 0x11, and not by address.
    EXPECT_NE(Invoke("core.status")
                  .find(R"("swarms":{")" + std::string(40, 'a') + R"(":{"default":true},")" +
                        std::string(40, '1') + R"(":{}}}})"),
              std::string::npos);
}

// The clock's figures as it resolves, once stable with an offset, and as the genesis.
TEST_F(CoreApiWithModules, TimeAndStatusFollowTheClock)
{
    EXPECT_EQ(Invoke("core.time", "", "t"), "");
    RunTicks(10);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(WithoutTime(replies.back()),
              R"({"rsp":"core.time","inc":"t","ret":{"time":T,"deviation":0,"stablity":0}})");

    // In bootstrap mode one peer's four samples make the clock stable, here 4 s ahead of ours.
    Clock().SetBootstrap();
    jxq::PacketRecvContext from{fabric::Endpoint("10.0.0.2", 5000)};
    // Each sample is put 4000 ms ahead of the current network time and cut to 32 bits. ASSERT_TRUE
    // stops at the first one refused, since the stage below depends on all four.
    for(int i = 0; i < 4; i++)
        ASSERT_TRUE(Clock().OnPeerTimeSample(uint32_t(core.GetNetworkTime() + 4000), 0, from));
    ASSERT_EQ(Clock().GetStage(), 2);
    EXPECT_NE(WithoutTime(Invoke("core.status")).find(R"("net_time":[T,4000,true,true])"), std::string::npos);
    RunTicks(10);
    // One time reply from before, the status reply and one more time reply: the request made at
    // the start keeps answering while other requests come in.
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(WithoutTime(replies.back()),
              R"({"rsp":"core.time","inc":"t","ret":{"time":T,"deviation":4000,"stablity":2}})");

    Clock().Reset(true);
    // The reset takes the deviation from 4000 back to 0, while both flags stay true.
    EXPECT_NE(WithoutTime(Invoke("core.status")).find(R"("net_time":[T,0,true,true])"), std::string::npos);
}

// "init" makes LAN discovery and the tunnels where they are missing and keeps those that run.
TEST_F(CoreApiWithModules, InitMakesOnlyMissingModules)
{
    // Taken before the request, to show that "init" leaves the same objects in place and does not
    // build new ones.
    jxq::MultiLinkTunnels* tunnels = core.GetMultiLinkTunnels();
    jxq::LocalSwarm* lan = core._GetLocalSwarm();
    // A module that was running already is answered with true, just like one made by this request.
    EXPECT_EQ(Invoke("core.init", R"({"app_name":"a","mlt":1,"lsm":1})"),
              R"({"rsp":"core.init","ret":{"mlt":true,"lsm":true}})");
    EXPECT_EQ(core.GetMultiLinkTunnels(), tunnels);
    EXPECT_EQ(core._GetLocalSwarm(), lan);
}

TEST_F(CoreApi, InitMakesLanDiscoveryThatFindsPeers)
{
    fabric::Host& other = net.AddHost({"10.0.0.2/24"});
    jxq::NetworkServiceCore& peer = net.AddCore(other);
    ASSERT_TRUE(peer.Start("peer", 5000, {}, jxq::NETSVC_LSM));
    // The start mask of this fixture has no LAN discovery, so what is found after "init" was made
    // by it.
    ASSERT_EQ(core._GetLocalSwarm(), nullptr);
    EXPECT_EQ(Invoke("core.init", R"({"app_name":"a","lsm":1})"),
              R"({"rsp":"core.init","ret":{"lsm":true}})");
    ASSERT_NE(core._GetLocalSwarm(), nullptr);
    EXPECT_EQ(core.GetStartMask() & jxq::NETSVC_LSM, uint32_t(jxq::NETSVC_LSM));
    EXPECT_EQ(core.GetNodeDesc().GetModuleBits() & jxq::NETSVC_LSM, jxq::NETSVC_LSM);
    net.Run(3000); // found through the broadcast addresses "init" handed over
    EXPECT_NE(Invoke("core.status").find(R"("nearby":1,"modules":["pbc","con","lsm"])"), std::string::npos);
}

// With swarm broadcast's default swarm "mrc" needs no "default_swarm": the relay starts on it, its
// media store with it; the status names both and the relay's figures; "load_delayed" lifts the
// media store's delay once.
TEST_F(CoreApiWithModules, InitStartsTheRelayOnTheDefaultSwarm)
{
    testing_support::TempFolder tmp;
    const std::string dirs = "\"msgs_dir\":\"" + (tmp / "m") + "\",\"media_dir\":\"" + (tmp / "d") + "\"";
    // No swarm is joined yet, so the relay has no default to start on. The failure leaves the core
    // uninitialized, which lets the second "core.init" succeed.
    EXPECT_NE(Invoke("core.init", R"({"app_name":"a","mrc":{"msgs_dir":"/m"}})").find(R"("err":106,)"),
              std::string::npos);
    ASSERT_NE(core._GetSwarmBroadcast()->Join(SwarmAddress(1), 8, {}), 0u);
    // The request names only "mrc", but the reply also tells of gossip data and the media store.
    // The latter is "mds" here and in "load_delayed", but "dms" among the modules of the status.
    EXPECT_EQ(Invoke("core.init", R"({"app_name":"a","mrc":{)" + dirs + R"(,"flags":["delay_load"]}})"),
              R"({"rsp":"core.init","ret":{"gdp":true,"mrc":true,"mds":true}})");
    ASSERT_NE(core.GetMessageRelay(), nullptr);
    EXPECT_TRUE(core.GetMessageRelay()->IsInitialized());
    const std::string status = Invoke("core.status");
    EXPECT_NE(status.find(R"("modules":["gnt","lsm","gdp","mlt","mrc","dms"])"), std::string::npos) << status;
    EXPECT_NE(status.find(R"("mrc":{"media":{"total":[0,0],"avail":[0,0],"miss":[0,0]}}})"),
              std::string::npos)
        << status;
    EXPECT_EQ(Invoke("core.load_delayed"), R"({"rsp":"core.load_delayed","ret":{"mds":true}})");
    EXPECT_EQ(Invoke("core.load_delayed"), R"({"rsp":"core.load_delayed","ret":{}})");
}

// "init" makes gossip data on a core with swarm broadcast; the status then names it and gives its
// transfer figures.
TEST_F(CoreApiWithModules, InitMakesGossipDataAndStatusGivesItsTransfers)
{
    // Shows that gossip data was missing before, so that the pointer found afterwards comes from
    // "init".
    EXPECT_EQ(core.GetGossipData(), nullptr);
    EXPECT_NE(Invoke("core.init", R"({"app_name":"a","gdp":1})").find(R"("gdp":true)"), std::string::npos);
    ASSERT_NE(core.GetGossipData(), nullptr);
    EXPECT_NE(core.GetNodeDesc().GetModuleBits() & jxq::NETSVC_GDP, 0u);
    const std::string status = Invoke("core.status");
    // The modules come in a fixed order, not in the order they were started: "gdp" is made last
    // here yet stands before "mlt".
    EXPECT_NE(status.find(R"("modules":["gnt","lsm","gdp","mlt"])"), std::string::npos) << status;
    EXPECT_NE(status.find(R"("transfer":{"request":[0,0],"finish":[0,0],"syncing":[0,0],"discard":[0,0]}})"),
              std::string::npos)
        << status;
}
} // namespace
