// The sync packets between three stores of a swarm and a probe that sends hand-made packets:
// what each sub-kind's bytes are, which packets are dropped, who answers, and that forged
// records change no store.
#include "qmx_vyra/src/replica/dkvs/dkvs_work.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_swarm.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace
{
using dkvs_test::OwnerKeyPair;
using osn::KVPairMetadataNet;

constexpr uint16_t PROBE_PORT = 7000;

// A signed record whose proof of work pays for `days`, over a made-up blob.
KVPairMetadataNet MakeRecord(const jxq::MrcKeyPair& owner, int slot, int64_t ts, uint8_t blob_tag,
                             int64_t work_time, uint32_t days = 0)
{
    KVPairMetadataNet r{};
    r.key = osn::DkvsKey::FromPrivateKey(owner, slot);
    r.timestamp = ts;
    r.blob_size = 64;
    std::memset(r.blob_id.Bytes, blob_tag, sizeof(r.blob_id.Bytes));
    r.Sign(owner);
    r.work_time = work_time;
    r.ttl_in_days = days;
    while(!osn::DkvsWork::IsProofValid(r))
        r.nonce++;
    return r;
}

std::string Packet(char sub, const void* body, size_t n)
{
    std::string p = {'k', sub};
    p.append(static_cast<const char*>(body), n);
    return p;
}
std::string Packet(char sub, const KVPairMetadataNet& r) { return Packet(sub, &r, sizeof(r)); }

std::string Leaf(const std::vector<KVPairMetadataNet>& records, uint32_t bounce, int depth = 0)
{
    osn::DkvsTreeNodeBody body{};
    body.Flags = osn::DKVS_NODE_LEAF;
    body.SetBounce(bounce);
    body.Depth = uint8_t(depth);
    body.Leaf.Count = uint8_t(records.size());
    for(size_t i = 0; i < records.size(); i++)
    {
        std::memcpy(body.Leaf.Records + i * 160, &records[i], 160);
        body.Crc ^= records[i].GetTreeChecksum();
    }
    return Packet('t', &body, sizeof(body));
}

struct Packets : testing::Test
{
    dkvs_test::StoreSwarm w{4606, 3};
    std::unique_ptr<fabric::RawSocket> probe;
    jxq::MrcKeyPair owner = OwnerKeyPair(6);
    KVPairMetadataNet older, current;

    void SetUp() override
    {
        ASSERT_TRUE(w.all_started);
        fabric::Host& host = w.Net().AddHost({"10.9.0.1/8"});
        probe = std::make_unique<fabric::RawSocket>(*host.Seam().transport);
        ASSERT_TRUE(probe->Open(AF_INET, PROBE_PORT));
        const int64_t now = w.Core(0).GetNetworkTime();
        older = MakeRecord(owner, 1, now - 1000, 1, now);
        current = MakeRecord(owner, 1, now, 2, now);
        Send(0, Packet('n', current));
        ASSERT_TRUE(
            w.RunUntil([&] { return Holds(0, current) && Holds(1, current) && Holds(2, current); }, 5000));
    }
    void Send(uint32_t to, const std::string& bytes)
    {
        probe->SendTo(bytes, w.s.f.nodes[to].v4);
        w.Net().Deliver(20);
    }
    bool Holds(uint32_t i, const KVPairMetadataNet& r)
    {
        osn::KVPairMetadataLocal local;
        return w[i]->_GetKVPairMetadata(r.key, local) && std::memcmp(&local.current, &r, sizeof(r)) == 0;
    }
    std::vector<std::string> Replies()
    {
        std::vector<std::string> out;
        for(auto& d : probe->Received())
            out.push_back(d.bytes);
        return out;
    }
};

TEST_F(Packets, KeyRecordsAreAnsweredOnlyWithSomethingNewer)
{
    // A query for a key held, one for a key nobody holds, an equal record, an older one.
    osn::KVPairMetadataNet query{};
    query.key = current.key;
    Send(1, Packet('k', query));
    ASSERT_EQ(Replies().size(), 1u);
    EXPECT_EQ(Replies()[0], Packet('k', current));
    query.key.Bytes[0] ^= 1;
    Send(1, Packet('k', query));
    Send(1, Packet('k', current));
    EXPECT_EQ(Replies().size(), 1u);
    Send(1, Packet('k', older));
    ASSERT_EQ(Replies().size(), 2u);
    EXPECT_EQ(Replies()[1], Packet('k', current));
    EXPECT_TRUE(Holds(1, current));
}

TEST_F(Packets, ANewVersionIsTakenAndPassedOnOnce)
{
    uint64_t forwarded = 0;
    w.Net().tap = [&](const fabric::Host& from, const fabric::Host&, const uint8_t* d, uint32_t n)
    {
        if(&from == w.s.f.nodes[1].host && n == 162 && d[0] == 'k' && d[1] == 'n')
            forwarded++;
    };
    const KVPairMetadataNet newer = MakeRecord(owner, 1, current.timestamp + 1, 3, current.work_time);
    const std::string full = Packet('n', newer);
    Send(1, full.substr(0, 161));
    Send(1, full + '\0');
    EXPECT_TRUE(Holds(1, current)) << "161 and 163 bytes are not 'kn'";
    Send(1, Packet('n', newer));
    EXPECT_TRUE(Holds(1, newer));
    const uint64_t once = forwarded;
    EXPECT_GT(once, 0u);
    Send(1, Packet('n', newer));
    EXPECT_EQ(forwarded, once) << "a copy that is not newer goes no further";
    w.Net().tap = nullptr;
}

TEST_F(Packets, ForgedRecordsChangeNoStore)
{
    const int64_t now = w.Core(1).GetNetworkTime();
    KVPairMetadataNet forged = MakeRecord(owner, 1, current.timestamp + 5, 4, now);
    forged.signature[10] ^= 1;
    KVPairMetadataNet bad_work = MakeRecord(owner, 1, current.timestamp + 6, 5, now);
    bad_work.nonce++;
    if(osn::DkvsWork::IsProofValid(bad_work))
        bad_work.nonce += 7;
    // More than the hour ahead (the exact bound is the acceptance's own test).
    const int64_t later = now + 2 * 3600000;
    const KVPairMetadataNet ahead = MakeRecord(owner, 1, later, 6, now);
    const KVPairMetadataNet work_ahead = MakeRecord(owner, 1, current.timestamp + 7, 7, later);
    const uint32_t root = w[1]->GetRootChecksum();
    for(const KVPairMetadataNet& r : {forged, bad_work, ahead, work_ahead})
    {
        Send(1, Packet('n', r));
        Send(1, Packet('k', r));
        Send(1, Leaf({r}, 0));
    }
    w.Step(1000);
    for(uint32_t i = 0; i < 3; i++)
        EXPECT_TRUE(Holds(i, current)) << i;
    EXPECT_EQ(w[1]->GetRootChecksum(), root);
}

TEST_F(Packets, RelayedAndMalformedPacketsAreDropped)
{
    const KVPairMetadataNet newer = MakeRecord(owner, 1, current.timestamp + 1, 3, current.work_time);
    std::string kn = Packet('n', newer);
    jxq::PacketRecvContext outer, relayed;
    relayed.outer = &outer;
    w[1]->_OnRecv(kn.data(), uint32_t(kn.size()), relayed);
    EXPECT_TRUE(Holds(1, current)) << "relayed";
    std::string other = kn;
    other[1] = 'x';
    w[1]->_OnRecv(other.data(), uint32_t(other.size()), {});
    EXPECT_TRUE(Holds(1, current)) << "another sub-kind";

    // Tree nodes: counted whatever their size, used only at 1321 bytes and depth up to 32.
    const uint64_t received = w[1]->GetSyncCounters().tree_received.load();
    std::string leaf = Leaf({newer}, 0);
    Send(1, leaf.substr(0, 1320));
    Send(1, leaf + '\0');
    std::string deep = leaf;
    deep[3] = 33;
    Send(1, deep);
    EXPECT_EQ(w[1]->GetSyncCounters().tree_received.load(), received + 3);
    EXPECT_TRUE(Holds(1, current));
    EXPECT_TRUE(Replies().empty());
    Send(1, leaf);
    EXPECT_TRUE(Holds(1, newer)) << "the well-formed leaf's record is taken";
}

TEST_F(Packets, LeavesBounceAtMostSevenTimes)
{
    // The store's root is a leaf holding a newer record than the one sent: it answers with its
    // own leaf, its bounce count one above the received one; a count of 7 is not answered.
    Send(1, Leaf({older}, 6));
    ASSERT_EQ(Replies().size(), 1u);
    osn::DkvsTreeNodeBody body;
    ASSERT_TRUE(osn::ReadTreeNodePacket(reinterpret_cast<const uint8_t*>(Replies()[0].data()), 1321, body));
    EXPECT_TRUE(body.IsLeaf());
    EXPECT_EQ(body.Bounce(), 7u);
    EXPECT_EQ(int(body.Depth), 0);
    ASSERT_EQ(int(body.Leaf.Count), 1);
    EXPECT_EQ(std::memcmp(body.Record(0), &current, 160), 0);
    const uint32_t crc = body.Crc;
    EXPECT_EQ(crc, current.GetTreeChecksum());
    testing_support::LogCapture log;
    Send(1, Leaf({older}, 7));
    EXPECT_EQ(Replies().size(), 1u);
    bool blocked = false;
    for(const auto& line : log.lines)
        if(line.text.rfind(
               "DKVS blocked reply to 7-bounce packet of leaf node (1) from 10.9.0.1:7000 with CRC ", 0) ==
               0 &&
           line.text.find(", local (1) with CRC " + std::to_string(current.GetTreeChecksum())) !=
               std::string::npos &&
           (line.type & 0xFF) == 5)
            blocked = true;
    EXPECT_TRUE(blocked);
}

TEST_F(Packets, InconsistentNodesAreLoggedWithTheirChecksums)
{
    testing_support::LogCapture log;
    std::string leaf = Leaf({older}, 0);
    leaf[36] ^= 0x01; // the checksum's first byte
    Send(1, leaf);
    osn::DkvsTreeNodeBody node{};
    node.Depth = 32;
    node.Node.Bitmap[0] = 1;
    node.Node.ChildCrcs[0] = 5;
    node.Crc = 5;
    Send(1, Packet('t', &node, sizeof(node)));
    std::vector<std::string> texts;
    for(const auto& line : log.lines)
        if((line.type & 0xFF) == 5)
            texts.push_back(line.text);
    const uint32_t right = older.GetTreeChecksum(), wrong = right ^ 1;
    auto hex = [](uint32_t v)
    {
        char b[9];
        std::snprintf(b, sizeof(b), "%02x%02x%02x%02x", v & 0xFF, v >> 8 & 0xFF, v >> 16 & 0xFF, v >> 24);
        return std::string(b);
    };
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Incoming DKVS leaf node  from 10.9.0.1:7000 with wrong CRC " + hex(wrong) +
                            ", expected CRC " + hex(right));
    EXPECT_EQ(texts[1], "Incoming DKVS non-empty node of path len 32" + std::string(64, '0') +
                            " from 10.9.0.1:7000 not sent as a leaf-node");
}

TEST_F(Packets, AnEqualRootEndsTheExchangeAndAnEmptyRootGetsTheLeaf)
{
    Send(1, Leaf({current}, 0));
    EXPECT_TRUE(Replies().empty()) << "equal checksums";
    osn::DkvsTreeNodeBody empty{};
    Send(1, Packet('t', &empty, sizeof(empty)));
    ASSERT_EQ(Replies().size(), 1u);
    EXPECT_EQ(Replies()[0], Leaf({current}, 0));
}
} // namespace

namespace
{
// Records the fabric times at which node 1 multicasts its root, one per multicast.
void TapRoots(dkvs_test::StoreSwarm& w, std::vector<int64_t>& sent)
{
    w.Net().tap = [&w, &sent](const fabric::Host& from, const fabric::Host&, const uint8_t* d, uint32_t n)
    {
        const int64_t now = w.Net().Clock().Elapsed();
        if(&from == w.s.f.nodes[1].host && n == osn::DKVS_TREE_NODE_PACKET_SIZE && d[0] == 'k' &&
           d[1] == 't' && d[3] == 0 && (sent.empty() || sent.back() != now))
            sent.push_back(now);
    };
}

TEST_F(Packets, AQuietStoreSendsItsRootEveryMinute)
{
    std::vector<int64_t> sent;
    TapRoots(w, sent);
    w.Step(200000);
    w.Net().tap = nullptr;
    ASSERT_GE(sent.size(), 3u);
    for(size_t i = 1; i < sent.size(); i++)
        EXPECT_NEAR(double(sent[i] - sent[i - 1]), 60000.0, 100.0) << i;
}

// Leaves that bring new records shorten the wait for the next root by 500 ms each, down to
// 500 ms at 119 and more (121 would be past zero); the wait runs from the last of them. The
// stores' first roots went out at their start, so the minute since the last root never holds
// the first case back; the second starts just after the root that ended the first.
TEST_F(Packets, LeafUpdatesShortenTheRootInterval)
{
    const struct
    {
        uint32_t leaves;
        int64_t interval;
    } cases[] = {{121, 500}, {60, 30000}};
    // Each leaf a record of a slot of its own. The proof of work covers no key, so one proof
    // serves them all.
    const int64_t now = w.Core(1).GetNetworkTime();
    const KVPairMetadataNet proven = MakeRecord(owner, 2, now, 3, now);
    std::vector<KVPairMetadataNet> records;
    for(int slot = 2; slot < 2 + 181; slot++)
    {
        KVPairMetadataNet r = proven;
        r.key = osn::DkvsKey::FromPrivateKey(owner, slot);
        r.Sign(owner);
        records.push_back(r);
    }
    std::vector<int64_t> sent;
    TapRoots(w, sent);
    size_t next = 0;
    for(const auto& c : cases)
    {
        for(uint32_t i = 0; i < c.leaves; i++)
            Send(1, Leaf({records[next++]}, 0));
        const int64_t last_leaf = w.Net().Clock().Elapsed();
        sent.clear();
        ASSERT_TRUE(w.RunUntil([&] { return !sent.empty(); }, 61000)) << c.leaves;
        EXPECT_NEAR(double(sent[0] - last_leaf), double(c.interval), 150.0) << c.leaves;
    }
    w.Net().tap = nullptr;
}
} // namespace
