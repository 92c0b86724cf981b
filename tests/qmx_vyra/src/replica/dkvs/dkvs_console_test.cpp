// The store's console on cores that run their local services: the commands reach the store
// through the core's command handler, and what they print is read from the log.
#include "qmx_net/src/api/local_api.h"
#include "qmx_net/src/dht/mwc_generator.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_test_key.h"
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_swarm.h"
#include "tests/support/log_capture.h"

#include "Nubo/core/os/codec/base32.h"
#include "Nubo/core/os/codec/encoding.h"

#include <gtest/gtest.h>

namespace
{
using osn::DkvsKey;

std::string Base32(const uint8_t* bytes)
{
    // 32 bytes are 256 bits; at 5 bits a character that takes 52 characters, the last one only
    // partly used.
    std::string text(52, '\0');
    os::Base32CrockfordEncodeLowercase(text.data(), bytes, 32);
    return text;
}

std::string Hex(const uint8_t* bytes)
{
    std::string text(64, '\0');
    os::Base16Encode(text.data(), bytes, 32);
    return text;
}

// Gives the key that the console derives from the same text, so a test can name a record saved by
// a command. Slot 1 matches a command without -tag; "-tag:3" needs slot 3.
DkvsKey KeyOf(const std::string& text, int slot = 1)
{
    return DkvsKey::FromPrivateKey(osn::DkvsTestKeyPair(rt::String_Ref(text)), slot);
}

class DkvsConsole : public ::testing::Test
{
protected:
    // Two nodes. NETSVC_API is what gives each core its local API, and with it the command handler
    // that Run uses.
    dkvs_test::StoreSwarm w{5601, 2, ~0u, jxq::NETSVC_API};

    // Runs the command on node i through the core's console; the lines it logged.
    std::vector<std::string> Run(uint32_t i, const std::string& line, bool* answered = nullptr)
    {
        testing_support::LogCapture log;
        rt::String reply;
        const bool done = w.Core(i).GetLocalApi()->GetCommandHandler().Execute(
            os::CommandLine(rt::String_Ref(line)), reply);
        // Tells whether the handler took the command, which an empty list of lines cannot show.
        if(answered)
            *answered = done;
        // The commands print to the log only, so text in the reply would be an error.
        EXPECT_TRUE(reply.IsEmpty()) << line;
        std::vector<std::string> lines;
        for(const auto& l : log.lines)
            lines.push_back(l.text);
        return lines;
    }
    // Work slices until the key has its record (its first proof of work published).
    bool WorkUntilRecorded(uint32_t i, const DkvsKey& key)
    {
        osn::KVPairMetadataLocal record;
        for(int slice = 0; slice < 200 && !w[i]->_GetKVPairMetadata(key, record); slice++)
            w[i]->_WorkSlice();
        // Looks once more after the loop, so running out of the 200 slices gives false rather than
        // an endless wait.
        return w[i]->_GetKVPairMetadata(key, record);
    }
    std::string Private(uint32_t i, const std::string& key, int slot = 1)
    {
        std::string out;
        return w[i]->LoadPrivate(slot, osn::DkvsTestKeyPair(rt::String_Ref(key)), out, nullptr, nullptr)
                   ? out
                   : "<none>";
    }
};
} // namespace

TEST_F(DkvsConsole, HelpListsEveryCommandAndIsNotHandled)
{
    ASSERT_TRUE(w.all_started);
    // Captures the log itself instead of calling Run, which drops the type of each line and would
    // not let it be checked.
    testing_support::LogCapture log;
    rt::String reply;
    // Help prints its list and still returns false, so a caller cannot tell it from an unknown
    // command by the result.
    EXPECT_FALSE(w.Core(0).GetLocalApi()->GetCommandHandler().Execute(os::CommandLine("dkvs.help"), reply));
    std::vector<std::string> lines;
    for(const auto& l : log.lines)
    {
        lines.push_back(l.text);
        EXPECT_EQ(l.type, os::LOG_NORMAL | os::LOG_CONSOLE | os::LOG_FILE);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{".aload key", ".bsave num_keys [seed]", ".dumptree",
                                               ".gdsqueue", ".maintain key", ".missingvalue", ".powqueue",
                                               ".save key", ".stat", ".suspend (0/1)", ".sync [hex_path]",
                                               ".track key", ".tree", ".workload", ".push_all_to_cloud"}));
    // Starts as true so that the false below must come from the call.
    bool answered = true;
    EXPECT_TRUE(Run(0, "dkvs.nothing", &answered).empty());
    EXPECT_FALSE(answered);
    // Missing arguments: handled, nothing done.
    for(const char* line :
        {"dkvs.save", "dkvs.maintain", "dkvs.track", "dkvs.bsave", "dkvs.aload", "dkvs.dumptree"})
    {
        EXPECT_TRUE(Run(0, line, &answered).empty()) << line;
        EXPECT_TRUE(answered) << line;
    }
    // Confirms that the commands without arguments added no record.
    EXPECT_EQ(Run(0, "dkvs.stat")[0], "Num Entry: 0");
}

TEST_F(DkvsConsole, SavedTestKeysAreTheSameOnEveryNodeAndReadBack)
{
    ASSERT_TRUE(w.all_started);
    const osn::DkvsKey key = KeyOf("alpha", 3);
    EXPECT_EQ(osn::DkvsTestKeyPair("alpha").Bytes[63], 0);
    // No value is given here, so the store makes one that starts with the key text; node 1 saves
    // "hello" under the same key.
    Run(0, "dkvs.save alpha -tag:3");
    Run(1, "dkvs.save alpha hello -tag:3");
    for(uint32_t i = 0; i < 2; i++)
    {
        const auto queue = Run(i, "dkvs.powqueue");
        // One heading, one line for the single queued key, two totals and the hash rate. The rate
        // varies, so only its start is compared.
        ASSERT_EQ(queue.size(), 5u);
        EXPECT_EQ(queue[0], "Pending pow queue:");
        EXPECT_EQ(queue[1], Base32(key.Bytes) + " 1");
        EXPECT_EQ(queue[2], "Queue size: 1");
        EXPECT_EQ(queue[3], "Unique key count: 1");
        EXPECT_EQ(queue[4].rfind("Pow hash rate: ", 0), 0u);
    }
    // The value can be read back while its proof of work is still in the queue. Searching from
    // position 0 only makes rfind a test of the beginning.
    EXPECT_EQ(Private(0, "alpha", 3).rfind("alpha ", 0), 0u);
    EXPECT_EQ(Private(1, "alpha", 3).rfind("hello ", 0), 0u);
    // Recorded only once its proof of work for 5000 days is done: pending until then.
    const auto stat = Run(0, "dkvs.stat");
    // The saved key counts as pending work and not yet as an entry, hence 0 and 1 in these lines.
    ASSERT_EQ(stat.size(), 4u);
    EXPECT_EQ(stat[0], "Num Entry: 0");
    EXPECT_EQ(stat[1], "Num Cached Value: 0");
    EXPECT_EQ(stat[2], "Num Pending PoW: 1");
    EXPECT_EQ(stat[3].rfind("SyncTreePackets: ", 0), 0u);
    EXPECT_NE(stat[3].find(" incoming, "), std::string::npos);
    EXPECT_NE(stat[3].find(" dropped."), std::string::npos);
}

TEST_F(DkvsConsole, BsaveMakesTheSameKeysAndValuesOnEveryNode)
{
    ASSERT_TRUE(w.all_started);
    Run(0, "dkvs.bsave 3 7");
    Run(1, "dkvs.bsave 3 7 -tag:2");
    // Repeats the command's own draws with the same seed to learn which keys and values it must
    // have made.
    jxq::_details::MwcGenerator random;
    random.Seed(7);
    for(int i = 0; i < 3; i++)
    {
        // Each round draws the key first and the value second. Separate statements keep that
        // order; a swap would make every expected pair wrong.
        const std::string key = std::to_string(random.Next());
        const std::string value = "3 " + std::to_string(random.Next());
        // The same pairs are expected on both nodes, in slot 1 without a tag and in slot 2 with
        // -tag:2.
        EXPECT_EQ(Private(0, key, 1), value) << i;
        EXPECT_EQ(Private(1, key, 2), value) << i;
    }
    // The heading and three key lines come first, so the total is at index 4.
    EXPECT_EQ(Run(0, "dkvs.powqueue")[4], "Queue size: 3");
}

TEST_F(DkvsConsole, FindForms)
{
    ASSERT_TRUE(w.all_started);
    // A value of one day's life under the test key, cheap to stamp.
    w[0]->SavePrivate(1, osn::DkvsTestKeyPair("beta"), w.Core(0).GetNetworkTime(), "v", 1, nullptr, 1);
    const osn::DkvsKey key = KeyOf("beta");
    // The key can be found only once its record exists, which takes the finished proof of work.
    ASSERT_TRUE(WorkUntilRecorded(0, key));
    EXPECT_EQ(Run(0, "dkvs.stat")[0], "Num Entry: 1");
    osn::KVPairMetadataLocal record;
    ASSERT_TRUE(w[0]->_GetKVPairMetadata(key, record));
    const std::string hex_key = Hex(key.Bytes);
    // A key is asked for in Base32, and the answer repeats it in hex.
    EXPECT_EQ(Run(0, "dkvs.find " + Base32(key.Bytes)),
              (std::vector<std::string>{"find :" + hex_key + " in _KeyToKVPairMetadataMap!",
                                        "it's DKVS entry is :" + Base32(key.Bytes) +
                                            " , timestamp is:" + std::to_string(record.current.timestamp)}));
    const std::string blob = Hex(record.current.blob_id.Bytes);
    // 64 hex digits are looked up as the id of a value, and the answer names the key that holds
    // it, this time in hex.
    EXPECT_EQ(Run(0, "dkvs.find " + blob),
              (std::vector<std::string>{"find :" + blob + " in _AvailableKVValueInDB!",
                                        "it's DKVS entry is :" + hex_key}));
    // Well-formed but unknown: nothing is printed, not even an error.
    EXPECT_TRUE(Run(0, "dkvs.find " + std::string(64, '7')).empty());
    // 63 characters fit neither the 52 of a Base32 key nor the 64 of a hex id, so the text is
    // rejected.
    EXPECT_EQ(Run(0, "dkvs.find " + std::string(63, 'a')),
              std::vector<std::string>{"invalid key: " + std::string(63, 'a')});
}

TEST_F(DkvsConsole, SyncPathsAndTheReports)
{
    ASSERT_TRUE(w.all_started);
    // Twelve values of one day's life: more keys than a leaf holds, cheap to stamp.
    std::vector<DkvsKey> keys;
    for(int i = 0; i < 12; i++)
    {
        const jxq::MrcKeyPair pair = osn::DkvsTestKeyPair(rt::String_Ref("tree " + std::to_string(i)));
        w[0]->SavePublic(1, pair, w.Core(0).GetNetworkTime(), "v", 1, dkvs_test::Secret(1), 1);
        keys.push_back(DkvsKey::FromPrivateKey(pair, 1));
    }
    w[0].Work(100);
    // The tree must hold all twelve keys before its paths and totals are checked.
    ASSERT_EQ(w[0]->GetPendingWorkCount(), 0u);
    std::vector<std::pair<uint8_t, uint8_t>> multicast; // depth and first path byte of each 'kt'
    // Keeps only tree node packets sent by the first node; the other node's traffic would add
    // paths that the command did not ask for.
    w.Net().tap = [&](const fabric::Host& from, const fabric::Host&, const uint8_t* d, uint32_t n)
    {
        osn::DkvsTreeNodeBody body;
        if(&from == w.s.f.nodes[0].host && d[0] == 'k' && osn::ReadTreeNodePacket(d, n, body))
            multicast.emplace_back(body.Depth, body.Path[0]);
    };
    char child[3];
    // The first byte of a saved key names a child of the root that is sure to have something below
    // it.
    std::snprintf(child, sizeof(child), "%02x", keys[0].Bytes[0]);
    // Each command with the depth and first path byte it must send: the root is {0, 0}, a
    // two-digit path is depth 1. 66 digits make 33 bytes, one more than a key has, so nothing may
    // be sent.
    const struct
    {
        std::string line;
        std::vector<std::pair<uint8_t, uint8_t>> sent;
    } cases[] = {
        {"dkvs.sync", {{0, 0}}},
        {std::string("dkvs.sync ") + child, {{1, keys[0].Bytes[0]}}},
        {"dkvs.sync zz", {{0, 0}}}, // decodes to nothing: the root
        {"dkvs.sync " + std::string(66, '0'), {}},
    };
    for(const auto& c : cases)
    {
        multicast.clear();
        Run(0, c.line);
        // The same node can be seen more than once, so repeats are removed, and unique only finds
        // them next to each other after sorting.
        std::sort(multicast.begin(), multicast.end());
        multicast.erase(std::unique(multicast.begin(), multicast.end()), multicast.end());
        EXPECT_EQ(multicast, c.sent) << c.line;
    }
    // The tap refers to the local list, while the swarm belongs to the fixture and outlives this
    // function.
    w.Net().tap = nullptr;

    const auto tree = Run(0, "dkvs.tree");
    ASSERT_EQ(tree.size(), 5u);
    char crc[9];
    // The console prints the checksum with its bytes in the opposite order to the integer:
    // 0x11223344 would appear as 44332211.
    std::snprintf(crc, sizeof(crc), "%08x", __builtin_bswap32(w[0]->GetRootChecksum()));
    EXPECT_EQ(tree[0], std::string("Root CRC: ") + crc);
    EXPECT_EQ(tree[1].rfind("numNodes ", 0), 0u);
    EXPECT_NE(tree[2].find("(total keys 12)"), std::string::npos) << tree[2];
    EXPECT_EQ(tree[3].rfind("numNodesWithDepth ", 0), 0u);
    EXPECT_EQ(std::count(tree[3].begin(), tree[3].end(), ' '), 33);
    EXPECT_EQ(tree[4].substr(tree[4].size() - 2), "KB");

    const auto workload = Run(0, "dkvs.workload");
    ASSERT_EQ(workload.size(), 3u);
    EXPECT_EQ(workload[0].rfind("Total KVs: 12, ", 0), 0u) << workload[0];
    EXPECT_EQ(workload[1], "Key with out V: 0, 0 KB");
    EXPECT_EQ(workload[2], "Key with outdated V: 0, 0 KB");

    const auto gds = Run(0, "dkvs.gdsqueue");
    ASSERT_GE(gds.size(), 9u);
    // Counted from the end, because the number of lines before these nine is not fixed.
    EXPECT_EQ(gds[gds.size() - 9], "LoadLocalMissing 0");
    EXPECT_EQ(gds.back().rfind("Retry Queue ", 0), 0u);
    EXPECT_EQ(Run(0, "dkvs.missingvalue").back(), "Num Missing Value: 0");

    Run(0, "dkvs.maintain alpha");
    // Maintaining a key needs no saved value: "alpha" was never stored here.
    EXPECT_EQ(w[0]->GetWorkload(2, 31).keepalive_key_count, 1u);
    // Without an argument the command suspends; 0 resumes.
    Run(0, "dkvs.suspend");
    EXPECT_TRUE(w[0]->IsSuspended());
    Run(0, "dkvs.suspend 0");
    EXPECT_FALSE(w[0]->IsSuspended());
    bool answered = false;
    Run(0, "dkvs.push_all_to_cloud", &answered);
    EXPECT_TRUE(answered);
    Run(0, "dkvs.aload tree", &answered);
    EXPECT_TRUE(answered);
}

TEST_F(DkvsConsole, TrackLogsTheArrivalOfTheTrackedKey)
{
    ASSERT_TRUE(w.all_started);
    // Stays open while the network runs. The capture in Run ends with the command, before the
    // record can arrive.
    testing_support::LogCapture log;
    rt::String reply;
    // Tracking is set on node 1 and the value is saved on node 0, so the line can appear only
    // after the record has crossed the network.
    ASSERT_TRUE(
        w.Core(1).GetLocalApi()->GetCommandHandler().Execute(os::CommandLine("dkvs.track gamma"), reply));
    w[0]->SavePrivate(1, osn::DkvsTestKeyPair("gamma"), w.Core(0).GetNetworkTime(), "v", 1, nullptr, 1);
    const std::string expected = "New data for key " + Base32(KeyOf("gamma").Bytes);
    EXPECT_TRUE(w.RunUntil(
        [&]
        {
            // Other lines may be logged in the meantime, so the expected one is searched for at
            // any position.
            return std::any_of(log.lines.begin(), log.lines.end(),
                               [&](const testing_support::LogLine& l) { return l.text == expected; });
        },
        60000));
}

TEST(DkvsConsoleBinding, OnlyACoreWithLocalServicesHasTheConsole)
{
    dkvs_test::StoreSwarm plain(5602, 1);
    ASSERT_TRUE(plain.all_started);
    EXPECT_EQ(plain.Core(0).GetLocalApi(), nullptr);
    dkvs_test::StoreSwarm served(5603, 1, ~0u, jxq::NETSVC_API);
    rt::String reply;
    // Taken before Term() so that the same handler is asked before and after it.
    auto& handler = served.Core(0).GetLocalApi()->GetCommandHandler();
    EXPECT_TRUE(handler.Execute(os::CommandLine("dkvs.stat"), reply));
    // Ending the store takes its commands out of the handler, which lives on with the core and
    // then reports them as not handled.
    served[0]->Term();
    EXPECT_FALSE(handler.Execute(os::CommandLine("dkvs.stat"), reply));
}
