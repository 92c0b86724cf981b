// The gossip layer on one core of the fabric, with bare sockets for its peers: what it answers and
// to whom, what it takes, its permission rules, the cloud client's entries, its reports, and the
// faults it mends.
#include "qmx_net/src/gdp/gossip_data_propagation.h"

#include "Nubo/core/os/command_line.h"
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/gdp/gdp_loss_rate.h"
#include "qmx_net/src/netsvc_events.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_net/src/gdp/gdp_fake_cloud.h"
#include "tests/qmx_net/src/gdp/gdp_store_slot.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <thread>

namespace
{
using gdp_test::Content;
using gdp_test::Pull;
constexpr uint16_t PORT = 5000;

struct GdpLayer : ::testing::Test
{
    fabric::Fabric net{37};
    fabric::Host& a = net.AddHost({"10.0.0.1/24"});
    fabric::Host& b = net.AddHost({"10.0.0.2/24"});
    jxq::NetworkServiceCore& core = net.AddCore(a);
    fabric::RawSocket peer{*b.Seam().transport};
    const jxq::NetworkAddress at = fabric::Endpoint("10.0.0.1", PORT);
    gdp_test::StoreSlot slot;
    gdp_test::RecordingCloud cloud;
    // Declared last because it holds pointers to core, slot and cloud: members are destroyed in
    // reverse order, so the layer goes before what it points to.
    std::unique_ptr<jxq::GossipDataPropagation> gdp;

    void SetUp() override { Start({}); }
    // Brings up the core, then the peer's socket, then the layer on the running core. A failed
    // ASSERT returns from here only, but gtest skips the test body when SetUp has failed fatally.
    void Start(const jxq::GdpSettings& settings)
    {
        ASSERT_TRUE(core.Start("a", PORT, {}, jxq::NETSVC_HOB));
        ASSERT_TRUE(peer.Open(AF_INET, 7000));
        gdp = std::make_unique<jxq::GossipDataPropagation>(&core, 0, settings);
        gdp->SetOnDataCallback(0, &slot);
        gdp->SetCloudClient(&cloud);
    }
    void TearDown() override { gdp.reset(); }
    // Only queues the datagram. Nothing reaches the core until the fabric is stepped, which lets a
    // test pile up many datagrams before one Deliver.
    void SendRaw(const gdp_test::Bytes& d) { peer.SendTo(std::string(d.get().begin(), d.get().end()), at); }
    // Steps the fabric by 5 ms, enough for the layer's answer to be back at the peer when this
    // returns.
    void Send(const gdp_test::Bytes& d)
    {
        SendRaw(d);
        net.Deliver(5);
    }
    // The content packets the peer got, as (offset, length).
    std::vector<std::pair<uint32_t, uint32_t>> Got()
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for(const auto& d : peer.Received())
        {
            // The reader doubles as the filter: the peer also gets other packets, such as pulls,
            // and those fail to parse as content and are left out.
            jxq::GdpContent c;
            if(jxq::GdpReadContent(reinterpret_cast<const uint8_t*>(d.bytes.data()), uint32_t(d.bytes.size()),
                                   c))
                out.emplace_back(c.offset, c.length);
        }
        return out;
    }
};

TEST_F(GdpLayer, PullsAreAnsweredFromTheSlotsPagesFromTheRangesEndDown)
{
    const std::string item = gdp_test::Item(300000);
    slot.Put(item);
    const jxq::GdpKey k = gdp_test::KeyOf(item);
    Send(Pull(k, 0, 0));
    Send(Pull(k, 0, 4).u32(0xCAFE));
    Send(Pull(k, 2048, 3000));          // pieces at 4096 (952 bytes of it asked), 3072 and 2048
    Send(Pull(k, 262144 - 1024, 2048)); // across the page edge: page 1 is asked for too
    Send(Pull(k, 100, 1024));           // unaligned: served from the item's bytes there
    // The first pull, length 0, means the whole item but draws just its first piece. The second is
    // a probe, echoed with 4 bytes. The range 2048 to 5048 goes out from its last piece down, and
    // the piece at 4096 is sent whole though 952 bytes of it were asked. The range 261120 to
    // 263168 crosses the page edge at 262144, so it needs both pages.
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{0, 1024},      {0, 4},       {4096, 1024},
                                                             {3072, 1024},   {2048, 1024}, {262144, 1024},
                                                             {261120, 1024}, {100, 1024}};
    EXPECT_EQ(Got(), want);
    EXPECT_EQ(slot.requested.load(), 2u) << "each page asked for once";
    EXPECT_EQ(gdp->Counters().invalid_packets.load(), 0u);
    Send(Pull(k, 0, 4)); // a probe without its time
    EXPECT_EQ(gdp->Counters().invalid_packets.load(), 1u);
}

// The bound is the burst plus one second of refill: 200000 + 100000 bytes. Each pull asks for
// 65535 bytes, which is 64 pieces of 1024, so a handful of pulls would use it up.
TEST_F(GdpLayer, AFloodOfPullsFromAnUnverifiedSourceDrawsAtMostItsBucket)
{
    // The limits are passed to the layer's constructor, so the one made by SetUp has to be
    // replaced. It goes before the core it runs on is stopped.
    gdp.reset();
    core.Stop();
    jxq::GdpSettings settings;
    settings.unverified_sources.bytes_per_second = 100000;
    settings.unverified_sources.burst = 200000;
    ASSERT_TRUE(core.Start("a", PORT, {}, jxq::NETSVC_HOB));
    gdp = std::make_unique<jxq::GossipDataPropagation>(&core, 0, settings);
    gdp->SetOnDataCallback(0, &slot);
    const std::string item = gdp_test::Item(1 << 20);
    slot.Put(item);
    const jxq::GdpKey k = gdp_test::KeyOf(item);
    for(int i = 0; i < 100; i++) // 100 pulls of 64 ranges each, 6.4 MiB asked in 1 s
    {
        // Steps through the 1 MiB item in 64 KiB strides and starts over after 16 pulls, so each
        // range lies inside the item.
        SendRaw(Pull(k, 65536 * (i % 16), 65535));
        net.Deliver(10);
    }
    uint64_t bytes = 0;
    for(const auto& d : peer.Received())
        bytes += d.bytes.size();
    EXPECT_LE(bytes, 200000u + 100000u);
    // Guards against passing by silence: a layer that answered nothing would also stay under the
    // upper bound.
    EXPECT_GT(bytes, 150000u);
    EXPECT_GT(gdp->Counters().unverified_dropped.load(), 0u);

    // A source that sent content this node asked for is answered in full.
    const std::string wanted = gdp_test::Item(500, 3);
    const jxq::HashValue h = gdp_test::HashOf(wanted);
    // The request has to come first, because it is what makes the peer's content something this
    // node asked for.
    gdp->Request(1, &h, 1, {0}, {});
    Send(Content(gdp_test::KeyOf(wanted), 500, 0, 500).raw(wanted));
    EXPECT_EQ(slot.unfragmented.load(), 1u);
    const size_t before = peer.Received().size();
    Send(Pull(k, 0, 65535));
    // At 100000 bytes per second the bucket gains about 500 bytes in the 5 ms of one Send, so 64
    // pieces of 1024 bytes cannot have come out of it.
    EXPECT_EQ(peer.Received().size() - before, 64u);
}
} // namespace

namespace
{
TEST_F(GdpLayer, PermissionRulesWithAndWithoutBridgeMode)
{
    jxq::GdpSlotPermissions& nfx = gdp->Permissions(2);
    // nfx is a reference into the layer, so this assignment changes the live rules of slot 2. Both
    // limits become 0x2000000 bytes (32 MiB), and the cases below ask for exactly that and for one
    // byte more.
    nfx = {true, true, true, false, 0x2000000, 0x2000000};
    // Sets only the largest size accepted and the priority, the two options these rules are tested
    // on.
    auto opt = [](uint32_t max, uint8_t priority) { return jxq::GdpOptions{max, 0, priority, 0}; };
    struct
    {
        const char* name;
        bool bridge;
        uint8_t slot;
        jxq::GdpOptions options;
        bool peer_request, cloud_download;
    } const cases[] = {
        {"defaults", false, 0, opt(0, 255), true, false},
        {"past both limits", false, 0, opt(1048577, 255), false, false},
        {"file service", false, 2, opt(0x2000000, 255), true, true},
        {"file service past its limit", false, 2, opt(0x2000001, 255), false, false},
        {"bridge, slot 1 at 29", true, 1, opt(0, 29), true, false},
        {"bridge, slot 1 at 30", true, 1, opt(0, 30), true, true},
        {"bridge, slot 5", true, 5, opt(0xFFFFFFFF, 0), true, true},
    };
    // The cases share one layer, so bridge mode is set anew for each. With it on, slot 1 gains the
    // cloud between priority 29 and 30, while slot 5 has it even at priority 0.
    for(const auto& c : cases)
    {
        gdp->SetBridgeMode(c.bridge);
        EXPECT_EQ(gdp->_AllowPeerDownloadRequest(c.slot, c.options), c.peer_request) << c.name;
        EXPECT_EQ(gdp->_AllowCloudDownload(c.slot, c.options), c.cloud_download) << c.name;
    }
    gdp->SetBridgeMode(false);
    EXPECT_FALSE(gdp->_AllowCloudUpload(0, 10, true));
    EXPECT_FALSE(gdp->AllowTransfer(0x2000001, 2, true, true));
    EXPECT_TRUE(gdp->AllowTransfer(0x2000000, 2, true, false));
    gdp->SetBridgeMode(true);
    // The same slot was refused 10 bytes a few lines up; bridge mode alone lets it upload the
    // largest 32-bit size.
    EXPECT_TRUE(gdp->_AllowCloudUpload(0, 0xFFFFFFFF, false));
    EXPECT_FALSE(gdp->AllowTransfer(10, 0, false, false)) << "bridge mode plays no part";

    // Requests: with defaults only probes; for the file service a cloud fetch as well.
    gdp->SetBridgeMode(false);
    const jxq::HashValue h = gdp_test::KeyNumbered(1).Hash;
    gdp->Request(1, &h, 1, {0}, opt(0, 255));
    EXPECT_TRUE(gdp->DownloadTaskExist(h, {0}));
    EXPECT_EQ(cloud.Count("download"), 0u);
    // Same hash but another slot, hence another item with its own rules: slot 2 may use the cloud,
    // so this request reaches the client where the one for slot 0 did not.
    gdp->Request(1, &h, 1, {2}, opt(0, 255));
    EXPECT_EQ(cloud.Count("download"), 1u);
    const std::string item = gdp_test::Item(3000);
    gdp->Broadcast(1, reinterpret_cast<const uint8_t*>(item.data()), 3000, gdp_test::HashOf(item), {0}, true,
                   1);
    EXPECT_EQ(cloud.Count("upload"), 0u);
    // With the mode off, a broadcast with the flag true uploaded nothing; with it on, the same
    // item is uploaded even though the flag is false.
    gdp->SetBridgeMode(true);
    gdp->Broadcast(1, reinterpret_cast<const uint8_t*>(item.data()), 3000, gdp_test::HashOf(item), {0}, false,
                   1);
    EXPECT_EQ(cloud.Count("upload"), 1u);
}

// An item of 900 bytes fits in one packet, so it reaches the handler through the unfragmented
// call. The wrong item has the same length, so only the hash check can tell it apart.
TEST_F(GdpLayer, WholeSmallItemsAreCheckedAndAFailedPersistentOneIsAskedAgain)
{
    const std::string item = gdp_test::Item(900), wrong = gdp_test::Item(900, 5);
    const jxq::GdpKey k = gdp_test::KeyOf(item);
    Send(Content(k, 900, 0, 900).raw(item)); // nobody asked: still delivered
    EXPECT_EQ(slot.unfragmented.load(), 1u);
    Send(Content(k, 900, 0, 900).raw(wrong));
    EXPECT_EQ(slot.unfragmented.load(), 1u);
    EXPECT_EQ(gdp->Counters().tasks_rejected.load(), 1u);

    gdp->Request(1, &k.Hash, 1, k.Hint, {0, 0, 100, jxq::GDP_PERSISTENT});
    Send(Content(k, 900, 0, 900).raw(wrong));
    EXPECT_EQ(gdp->Counters().tasks_rejected.load(), 2u);
    EXPECT_TRUE(gdp->DownloadTaskExist(k.Hash, k.Hint)) << "asked again";
    // Clears the persistent task, so the next request for this key starts afresh with its own
    // flags.
    gdp->RemoveDownloadTask(k.Hash, k.Hint);

    gdp->Request(1, &k.Hash, 1, k.Hint, {0, 0, 100, jxq::GDP_SKIP_HASH_CHECK});
    Send(Content(k, 900, 0, 900).raw(wrong));
    EXPECT_EQ(slot.unfragmented.load(), 2u) << "flag 1 skips the check";

    // An announcement is answered with a pull for the whole item.
    Send(Content(k, 900, 0, 0));
    // Keeps back() from being called on an empty list. Only the newest packet is read, since the
    // earlier requests may have drawn packets of their own.
    ASSERT_FALSE(peer.Received().empty());
    jxq::GdpPull pull;
    const std::string last = peer.Received().back().bytes;
    ASSERT_TRUE(jxq::GdpReadPull(reinterpret_cast<const uint8_t*>(last.data()), uint32_t(last.size()), pull));
    EXPECT_EQ(pull.length, 900u);
}

// Each of the 400 pieces has its own key and belongs to an item of 100000 bytes, so each would
// need a task to be kept. The layer stops at its limit of 256.
TEST_F(GdpLayer, PiecesOfKeysNobodyAskedForMakeABoundedNumberOfTasks)
{
    const std::string piece = gdp_test::Item(1024);
    for(uint32_t i = 0; i < 400; i++)
        SendRaw(Content(gdp_test::KeyNumbered(i), 100000, 5120, 1024).raw(piece));
    net.Deliver(50);
    EXPECT_EQ(gdp->GetWorkload().Added.Count,
              uint64_t(jxq::GdpDownloadTaskManager::DEFAULT_UNREQUESTED_LIMIT));
    // A requested item still gets its task.
    const jxq::GdpKey k = gdp_test::KeyNumbered(1000);
    gdp->Request(1, &k.Hash, 1, k.Hint, {});
    Send(Content(k, 100000, 0, 1024).raw(piece));
    // 256 unrequested tasks plus the requested one: the limit does not hold back what this node
    // asked for.
    EXPECT_EQ(gdp->GetWorkload().Added.Count, 257u);
    EXPECT_EQ(slot.discovered.load(), 1u);
    // Past 10 s without data they all idle out.
    net.Run(10200);
    // The requested task idles out along with the unrequested ones, so the count is 257 and not
    // 256.
    EXPECT_EQ(gdp->GetWorkload().Dropped.Count, 257u);
}

TEST_F(GdpLayer, TheCloudClientsEntries)
{
    const std::string item = gdp_test::Item(5000);
    const jxq::GdpKey k = gdp_test::KeyOf(item);
    EXPECT_FALSE(gdp->_Add_Cloud_DownloadTask(k.Hash, k.Hint, {}, 0x8000001)) << "past the largest item";
    // The size may not exceed the caller's maximum: 5000 bytes against 4999 is refused.
    EXPECT_FALSE(gdp->_Add_Cloud_DownloadTask(k.Hash, k.Hint, {4999, 0, 0, 0}, 5000)) << "past the maximum";
    // No task exists yet for this key, so the content is refused. The same call succeeds once the
    // task has been added below.
    EXPECT_FALSE(
        gdp->_OnRecv_Cloud_DataContent(k.Hash, k.Hint, reinterpret_cast<const uint8_t*>(item.data()), 10, 0));
    ASSERT_TRUE(gdp->_Add_Cloud_DownloadTask(k.Hash, k.Hint, {}, 5000));
    // One task per key: a second add while the first is open returns false.
    EXPECT_FALSE(gdp->_Add_Cloud_DownloadTask(k.Hash, k.Hint, {}, 5000));
    // Steps of 999 do not line up with the 1024-byte pieces, so the layer must join pieces across
    // calls. The offsets are 0, 999 and so on up to 4995, and the sixth call brings the last 5
    // bytes.
    for(uint32_t at = 0; at < 5000; at += 999)
        EXPECT_TRUE(gdp->_OnRecv_Cloud_DataContent(k.Hash, k.Hint,
                                                   reinterpret_cast<const uint8_t*>(item.data()) + at,
                                                   std::min(999u, 5000 - at), at));
    EXPECT_EQ(gdp->Counters().cloud_bytes.load(), 5000u);
    net.Run(100);
    EXPECT_EQ(slot.assembled.load(), 1u);
    EXPECT_EQ(slot.Get(k.Hash), item);
    EXPECT_EQ(cloud.Count("cancel"), 1u);
    EXPECT_TRUE(gdp->_OnDataRecvUnfragmented(k.Hash, {6}, nullptr, 0)) << "a slot without a handler";

    // What the cloud uploads is read whole, or not at all.
    std::string out;
    EXPECT_TRUE(gdp->LoadData(k.Hash, k.Hint, out));
    EXPECT_EQ(out, item);
    // From here the slot yields less than the whole item, and LoadData must return false rather
    // than hand over a shortened one. An unknown hash fails as well.
    slot.cut = 100;
    EXPECT_FALSE(gdp->LoadData(k.Hash, k.Hint, out));
    EXPECT_FALSE(gdp->LoadData(gdp_test::KeyNumbered(3).Hash, k.Hint, out));
}

TEST_F(GdpLayer, ReportsWorkloadAndConsoleWords)
{
    rt::String json;
    // The text is compared byte for byte, so the order and spelling of the keys are fixed by this
    // test. A fresh layer reports zero throughout.
    gdp->GetWorkload(json);
    EXPECT_EQ(std::string(json.Begin(), json.GetLength()),
              "{\"GDP_TotalCount\":0,\"GDP_TotalBytes\":0,\"GDP_FinishedCount\":0,\"GDP_FinishedBytes\":0,"
              "\"GDP_WorkingCount\":0,\"GDP_WorkingBytes\":0,\"GDP_DropedCount\":0,\"GDP_DropedBytes\":0}");
    // The order of the rows matters, because the log level carries over from one command to the
    // next: it starts at 1, off makes it 0, trace 2 and on 1 again. The other words leave it
    // alone, whether they are handled or not.
    struct
    {
        const char* command;
        bool handled;
        int level;
    } const cases[] = {{"gdp.report", true, 1},   {"gdp.workload", true, 1}, {"gdp.off", true, 0},
                       {"gdp.trace", true, 2},    {"gdp.on", true, 1},       {"gdp.log", true, 1},
                       {"gdp.nothing", false, 1}, {"gdp", false, 1}};
    for(const auto& c : cases)
    {
        const os::CommandLine cmd{rt::String_Ref(c.command)};
        rt::String out;
        EXPECT_EQ(gdp->_OnCommand(cmd, out), c.handled) << c.command;
        EXPECT_EQ(gdp->GetLogLevel(), c.level) << c.command;
    }
    rt::String report;
    // Only the start is compared, through rfind at position 0, as the figures after it depend on
    // traffic.
    gdp->GetStateReport(report);
    EXPECT_EQ(std::string(report.Begin(), report.GetLength())
                  .rfind("*** Gossip Data Service  ***\r\nRecv Packet: ", 0),
              0u);
}

// The process-wide loss rate drops that share of received datagrams before they are counted, and
// nothing at 0.
TEST_F(GdpLayer, TheLossRateDropsItsShareOfReceivedDatagrams)
{
    const std::string item = gdp_test::Item(2000);
    slot.Put(item);
    const jxq::GdpKey k = gdp_test::KeyOf(item);
    // The rate is in thousandths. At 500 about 200 of 400 should arrive, with a standard deviation
    // of 10, so the bounds 120 and 280 lie 8 deviations out and chance will hardly ever break
    // them.
    struct
    {
        uint32_t rate;
        uint64_t least, most; // counted of 400 sent
    } const cases[] = {{0, 400, 400}, {1000, 0, 0}, {500, 120, 280}};
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        jxq::_GDP_LOSS_RATE_ = c.rate;
        // The counter runs on across the cases, so each one measures its own increase.
        const uint64_t before = gdp->Counters().received_packets;
        for(int i = 0; i < 400; ++i)
            Send(Pull(k, 0, 4).u32(uint32_t(i)));
        const uint64_t counted = gdp->Counters().received_packets - before;
        EXPECT_GE(counted, c.least);
        EXPECT_LE(counted, c.most);
    }
    // The rate is a global of the process; left set, it would drop datagrams in the tests that run
    // after this one.
    jxq::_GDP_LOSS_RATE_ = 0;
}

TEST_F(GdpLayer, BusyWhileBroadcastRecordsLastThenIdle)
{
    // Created before the broadcast so that the busy event is not missed.
    fabric::EventRecorder events;
    const std::string item = gdp_test::Item(5000);
    gdp->Broadcast(1, reinterpret_cast<const uint8_t*>(item.data()), 5000, gdp_test::HashOf(item), {0}, false,
                   1);
    EXPECT_EQ(gdp->Counters().broadcast_packets.load(), 2u) << "pieces 0 and 1";
    net.Run(1000);
    net.Run(31000);
    std::vector<uint32_t> seen;
    for(const auto& e : events.Events())
        if(e.module == jxq::MODULE_NETWORK &&
           (e.event == jxq::NETWORK_GDP_PRIORITY_BUSY || e.event == jxq::NETWORK_GDP_PRIORITY_IDLE))
            seen.push_back(e.event);
    // Comparing the whole list also proves that each event came once: a repeated busy during the
    // 32 s would fail.
    EXPECT_EQ(seen, (std::vector<uint32_t>{jxq::NETWORK_GDP_PRIORITY_BUSY, jxq::NETWORK_GDP_PRIORITY_IDLE}));
    gdp->Broadcast(1, reinterpret_cast<const uint8_t*>(item.data()), 5000, gdp_test::HashOf(item), {0}, false,
                   0);
    EXPECT_EQ(gdp->Counters().broadcast_packets.load(), 2u) << "last piece 0 pushes nothing";
}
} // namespace

namespace
{
// A handler that holds its caller inside the layer until the test lets it go.
class HoldingSlot : public gdp_test::StoreSlot
{
public:
    // A latch cannot be reset, and counting below zero is undefined, so the handler may be entered
    // only once per object. The test keeps to this with an item of 5000 bytes, which lies within
    // one page.
    std::latch entered{1}, release{1};
    jxq::GdpDataPage* OnDataRequested(const jxq::HashValue& hash, const jxq::GdpHint& hint,
                                      uint32_t index) override
    {
        entered.count_down();
        release.wait();
        return StoreSlot::OnDataRequested(hash, hint, index);
    }
};

// The layer is destroyed while a call is inside it: the destructor waits for the call to leave,
// which goes on using the layer's tables (the address sanitizer sees any use after they are freed).
TEST_F(GdpLayer, TheDestructorWaitsForACallUnderWay)
{
    HoldingSlot holding;
    const std::string item = gdp_test::Item(5000);
    holding.Put(item);
    gdp->SetOnDataCallback(0, &holding);
    // Null data with size 0 makes the layer fetch the item from its handler, which is how the call
    // comes to block in OnDataRequested. Last piece 4 is the end of the item: 4096 + 904 = 5000.
    std::thread call([&] { gdp->Broadcast(1, nullptr, 0, gdp_test::HashOf(item), {0}, false, 4); });
    // The call thread must have read gdp before the other thread resets it, since reset() clears
    // the pointer before it runs the destructor.
    holding.entered.wait();
    // Taken before the destroying thread starts; a count read later might already be the lowered
    // one, and the loop below would then never end.
    const uint32_t subscribers = core.GetTickSubscriberCount();
    std::thread destroy([&] { gdp.reset(); });
    while(core.GetTickSubscriberCount() == subscribers) // the destructor has begun
        std::this_thread::yield();
    // Must come after the loop and before the joins. Earlier, the call could leave before the
    // destructor began and nothing would be tested; later, both threads would wait forever.
    holding.release.count_down();
    call.join();
    destroy.join();
    EXPECT_EQ(gdp, nullptr);
}
} // namespace
