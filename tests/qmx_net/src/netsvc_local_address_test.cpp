// The interface table, its refresh and the connection state, on the fabric.
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>

namespace
{
using fabric::EventRecorder;
using testing_support::LogCapture;

uint32_t Ip(const char* text)
{
    uint32_t ip = 0;
    inet_pton(AF_INET, text, &ip);
    return ip;
}

// Counts the lines that contain the part, not its occurrences: a line that has it twice counts
// once.
size_t CountLines(const LogCapture& log, const std::string& part)
{
    return size_t(std::count_if(log.lines.begin(), log.lines.end(),
                                [&](const auto& l) { return l.text.find(part) != std::string::npos; }));
}

// The host starts without an address and the core is not yet started. A test edits the host's list
// and calls Changed(), and the core takes the new list over once the watcher has settled.
class LocalAddress : public ::testing::Test
{
protected:
    fabric::Fabric net{19};
    fabric::Host& host = net.AddHost({});
    jxq::NetworkServiceCore& core = net.AddCore(host);

    // Counts from the moment the recorder was made, so where a test creates it decides which
    // events are included.
    size_t Connectivity(EventRecorder& e)
    {
        return e.Count(jxq::MODULE_NETWORK, jxq::NETWORK_CONNECTIVITY_CHANGED);
    }
    // Past the watcher's settling, and one tick more.
    void Settle() { net.Run(uint32_t(inet::NetworkInterfaces::SETTLE_MS) + 300); }
    // Returns a copy, so the entry stays valid after the snapshot is gone. An address not in the
    // table gives a default entry.
    jxq::NetworkServiceCore::LocalInterface Entry(const char* ip)
    {
        os::ThreadSafeMutable<jxq::NetworkServiceCore::LocalInterfaceTable>::Snapshot table(
            core.GetLocalInterfaces());
        return table->get(Ip(ip), {});
    }
    size_t TableSize()
    {
        os::ThreadSafeMutable<jxq::NetworkServiceCore::LocalInterfaceTable>::Snapshot table(
            core.GetLocalInterfaces());
        return table->size();
    }
};

TEST_F(LocalAddress, StatesFollowTheInterfaces)
{
    // Starting without any interface is allowed and leaves the core disconnected while the port
    // mapping state is still resolving.
    ASSERT_TRUE(core.Start("n", 5000, {}, 0));
    EXPECT_EQ(core.GetConnectionState(), jxq::NETWORK_DISCONNECTED);
    EXPECT_EQ(core.GetPortMappingState(), uint32_t(jxq::PORTMAP_RESOLVING));
    EventRecorder events;
    host.Add("10.0.0.1/24");
    host.Changed();
    Settle();
    EXPECT_EQ(core.GetConnectionState(), jxq::NETWORK_INTRANET);
    EXPECT_EQ(Connectivity(events), 1u);
    EXPECT_TRUE(core.IsLocalIP(Ip("10.0.0.1")));

    LogCapture log;
    host.v4.clear();
    host.Changed();
    Settle();
    EXPECT_EQ(core.GetConnectionState(), jxq::NETWORK_DISCONNECTED);
    EXPECT_EQ(core.GetPortMappingState(), uint32_t(jxq::PORTMAP_NONE));
    EXPECT_EQ(Connectivity(events), 2u);
    EXPECT_EQ(CountLines(log, "[NET]: All local interfaces are disconnected."), 1u);
    EXPECT_FALSE(core.IsLocalIP(Ip("10.0.0.1")));
    // Reports a change while the list is still empty. Only the step to no interfaces is logged and
    // posted, so both counts must stay as they were.
    host.Changed();
    Settle();
    EXPECT_EQ(CountLines(log, "[NET]: All local interfaces are disconnected."), 1u);
    EXPECT_EQ(Connectivity(events), 2u);
}

// The host's list is the same before and after, so the core must not take it for unchanged: a
// restart has to fill the table, log the interface and post the event again, after a Stop as well
// as after a CriticalHalt.
TEST_F(LocalAddress, ARestartOnTheSameInterfacesConnectsAgain)
{
    host.Add("10.0.0.1/24");
    for(bool halt : {false, true})
    {
        ASSERT_TRUE(core.Start("n", 5000, {}, 0));
        ASSERT_EQ(core.GetConnectionState(), jxq::NETWORK_INTRANET);
        halt ? core.CriticalHalt() : core.Stop();
        EXPECT_EQ(core.GetConnectionState(), jxq::NETWORK_DISCONNECTED);
        // Created after the stop, so the disconnect is not counted and the single event is the one
        // from the restart.
        EventRecorder events;
        LogCapture log;
        ASSERT_TRUE(core.Start("n", 5000, {}, 0));
        EXPECT_EQ(core.GetConnectionState(), jxq::NETWORK_INTRANET)
            << (halt ? "after a halt" : "after a stop");
        EXPECT_EQ(Connectivity(events), 1u);
        EXPECT_EQ(CountLines(log, "[NET]: IPv4 Local NIC: 10.0.0.1/"), 1u);
        EXPECT_TRUE(core.IsLocalIP(Ip("10.0.0.1")));
        core.Stop();
    }
}

TEST_F(LocalAddress, TheUPnPFlagMakesTheFirstStatePrivate)
{
    host.Add("10.0.0.1/24");
    EventRecorder events;
    // With this flag the first state is private instead of intranet. Start posts the event itself,
    // so no settling is needed.
    ASSERT_TRUE(core.Start("n", 5000, {}, jxq::NETSVC_NAT));
    EXPECT_EQ(core.GetConnectionState(), jxq::NETWORK_PRIVATE);
    EXPECT_EQ(Connectivity(events), 1u);
}

TEST_F(LocalAddress, AReorderedListingChangesNothing)
{
    host.Add("10.0.0.1/24");
    host.Add("192.168.5.5/16");
    ASSERT_TRUE(core.Start("n", 5000, {}, 0));
    EventRecorder events;
    LogCapture log;
    // The same two addresses in another order do not count as a change: no interface is logged
    // again and no event is posted.
    std::swap(host.v4[0], host.v4[1]);
    host.Changed();
    Settle();
    EXPECT_EQ(CountLines(log, "IPv4 Local NIC"), 0u);
    EXPECT_EQ(Connectivity(events), 0u);
}

TEST_F(LocalAddress, ANewInterfaceKeepsTheEntriesThereWere)
{
    host.Add("10.0.0.1/24", "first");
    ASSERT_TRUE(core.Start("n", 5000, {}, 0));
    LogCapture log;
    host.v4[0].name = "renamed";
    host.v4[0].broadcast = Ip("10.0.0.200");
    host.Add("10.9.0.1/16", "second");
    host.Changed();
    Settle();
    EXPECT_EQ(std::string(Entry("10.0.0.1").Name), "first");
    EXPECT_EQ(Entry("10.0.0.1").Broadcast, Ip("10.0.0.255"));
    EXPECT_EQ(std::string(Entry("10.9.0.1").Name), "second");
    EXPECT_EQ(CountLines(log, "[NET]: IPv4 Local NIC: "), 2u);
    EXPECT_EQ(CountLines(log, "[NET]: IPv4 Local NIC: 10.9.0.1/255.255.0.0 Broadcast:10.9.255.255 second"),
              1u);
}

TEST_F(LocalAddress, NamesAndListingsAreCut)
{
    host.Add("10.0.0.1/24", "a-name-of-twenty-chars");
    for(int i = 0; i < 20; i++)
        host.Add("10.1." + std::to_string(i) + ".1/24");
    ASSERT_TRUE(core.Start("n", 5000, {}, 0));
    EXPECT_EQ(std::string(Entry("10.0.0.1").Name), "a-name-of-twent");
    EXPECT_EQ(TableSize(), 16u);
    EXPECT_TRUE(core.IsLocalIP(Ip("10.1.14.1")));
    EXPECT_FALSE(core.IsLocalIP(Ip("10.1.15.1")));
}

TEST_F(LocalAddress, AddressQueries)
{
    EXPECT_EQ(core.GetLocalIP(Ip("10.0.0.9")), 0u); // no interface
    host.Add("10.0.0.1/24");
    host.Add("192.168.1.5/16");
    ASSERT_TRUE(core.Start("n", 5000, {}, 0));
    EXPECT_EQ(core.GetLocalIP(Ip("10.0.0.99")), Ip("10.0.0.1"));
    // The /16 mask makes this a match, since both addresses begin with 192.168; under /24 it would
    // not be one.
    EXPECT_EQ(core.GetLocalIP(Ip("192.168.200.1")), Ip("192.168.1.5"));
    EXPECT_TRUE(core.IsSubnetIP(Ip("192.168.77.7")));
    EXPECT_FALSE(core.IsSubnetIP(Ip("8.8.8.8")));
    // No interface shares a subnet with this target, and the test does not fix which local address
    // is given. Once a NAT local address is set, that one is the answer.
    uint32_t outside = core.GetLocalIP(Ip("8.8.8.8"));
    EXPECT_TRUE(outside == Ip("10.0.0.1") || outside == Ip("192.168.1.5"));
    core._SetNatLocalAddress(Ip("192.168.1.5"));
    EXPECT_EQ(core.GetLocalIP(Ip("8.8.8.8")), Ip("192.168.1.5"));
    EXPECT_TRUE(core.GetNodeId().IsZero());
}

TEST_F(LocalAddress, NetmaskZeroMatchesEveryDestination)
{
    // A zero mask clears every bit on both sides of the comparison, so any destination counts as
    // being in the subnet.
    host.Add("10.0.0.1/0");
    ASSERT_TRUE(core.Start("n", 5000, {}, 0));
    EXPECT_TRUE(core.IsSubnetIP(Ip("8.8.8.8")));
    EXPECT_EQ(core.GetLocalIP(Ip("203.0.113.1")), Ip("10.0.0.1"));
}

TEST_F(LocalAddress, AChangeInProgressWaitsForTheSettling)
{
    host.Add("10.0.0.1/24");
    ASSERT_TRUE(core.Start("n", 5000, {}, 0));
    host.Add("10.2.0.1/24");
    host.Changed();
    // The two runs make 2800 ms, yet the address is still unknown, because the second change
    // started the wait anew. The last 400 ms bring it to 1800 ms after that change, which is past
    // the settling time.
    net.Run(1400);
    host.Changed(); // a second change restarts the window
    net.Run(1400);
    EXPECT_FALSE(core.IsLocalIP(Ip("10.2.0.1")));
    net.Run(400);
    EXPECT_TRUE(core.IsLocalIP(Ip("10.2.0.1")));
}

TEST_F(LocalAddress, DetectionRunsRegisterAndLeave)
{
    host.Add("10.0.0.1/24");
    ASSERT_TRUE(core.Start("n", 5000, {}, jxq::NETSVC_NAT));
    host.Add("10.3.0.1/24");
    host.Changed();
    Settle();
    // Has to come before the count is read, since a detection run may still be going after Settle.
    core.StopWorkingThreads(); // waits for the runs to leave the working set
    EXPECT_EQ(core.GetDetectionThreadCount(), 0u);
}

TEST_F(LocalAddress, CachePath)
{
    testing_support::TempFolder dir;
    std::string nested = dir / "a/b/c";
    // Creates all the missing folders of the path, not just the last one.
    core.SetCachePath(nested.c_str());
    EXPECT_EQ(std::string(core.GetCachePath().Begin(), core.GetCachePath().GetLength()), nested);
    EXPECT_TRUE(std::filesystem::is_directory(nested));

    std::string file = dir.Put("plain", "x");
    LogCapture log;
    // A path that is a plain file is still stored as the cache path; the log line is the one sign
    // that it cannot be used as a folder.
    core.SetCachePath(file.c_str());
    EXPECT_EQ(std::string(core.GetCachePath().Begin(), core.GetCachePath().GetLength()), file);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, "[NET]: Core cache is not a directory: " + file);
    EXPECT_EQ(log.lines[0].type, 0x304);

    // The working directory belongs to the whole process, so it is put back right after the call.
    // The path checked afterwards still lies under the temporary folder, which shows that a
    // relative path is resolved when it is set and not when it is read.
    std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    core.SetCachePath("relative");
    std::filesystem::current_path(before);
    EXPECT_EQ(std::string(core.GetCachePath().Begin(), core.GetCachePath().GetLength()), dir / "relative");
}
} // namespace
