/*
 * Checks the transaction table on its own, with a fake transaction that writes each call it
 * receives into a journal. The tests create and destroy entries and then compare indices, lookups
 * by index or target, and the exact journal. Destruction has two steps, leaving at once and being
 * freed when the deletion bin is flushed, so the order of journal entries matters.
 */
#include "qmx_net/src/dht/dht_txns.h"

#include "tests/qmx_net/src/dht/dht_fabric.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using dht_test::Id;

// A transaction that records what its table does to it.
struct Journal
{
    std::vector<std::string> calls;
};

// Supplies the members the table template calls on its transactions. The index stays 0 until the
// table assigns a slot, so a journal entry with 0 means an object that never got one.
struct FakeTx
{
    os::CriticalSection lock;
    uint32_t index = 0;
    jxq::DhtAddress target;
    Journal* journal;
    bool mature = true;

    FakeTx(jxq::MainlineDHT&, const jxq::DhtAddress& t, Journal* j) : target(t), journal(j) {}
    ~FakeTx() { journal->calls.push_back("freed " + std::to_string(index)); }
    const jxq::DhtAddress& GetTarget() const { return target; }
    bool IsMature() const { return mature; }
    void Iterate() { journal->calls.push_back("iterate " + std::to_string(index)); }
    void Awaken() {}
    void OnReply(jxq::DhtTxReplyContext& r)
    {
        journal->calls.push_back("reply " + std::to_string(index) + " at " + std::to_string(r.distance));
    }
    void Leave() { journal->calls.push_back("leave " + std::to_string(index)); }
    void InitiatePeerAnnoucement() {}
    void Jsonify(rt::Json& json) const { json += ("{\"index\":" + std::to_string(index) + "}").c_str(); }
    void GetStateReport(rt::String& text) const { text += std::to_string(index).c_str(); }
};

class DhtTxnsTest : public ::testing::Test
{
protected:
    dht_test::DhtFabric f{2, "DhtTxnsTest"};
    jxq::MainlineDHT& dht = f.Add(Id(1)).Dht();
    Journal journal;
    jxq::_details::DhtTxns<FakeTx> table;

    // Destroyed transactions wait in the deletion bin; they must go while the journal lives.
    ~DhtTxnsTest() override { os::DelayedGarbageCollection::Flush(); }

    // Turns a refusal into 0, which is not a valid index, so tests can compare a single number.
    uint32_t Create(uint32_t seed)
    {
        FakeTx* t = table.Create(dht, Id(seed), &journal);
        return t ? t->index : 0;
    }
};

TEST_F(DhtTxnsTest, IndicesStartAtOneAndFreedSlotsAreReused)
{
    EXPECT_EQ(Create(10), 1u);
    EXPECT_EQ(Create(11), 2u);
    EXPECT_EQ(Create(12), 3u);
    EXPECT_EQ(table.Get(0u), nullptr);
    EXPECT_EQ(table.Get(4u), nullptr);
    EXPECT_EQ(table.Get(Id(11))->index, 2u);

    table.Destroy(3);
    EXPECT_EQ(table.Get(3u), nullptr);
    EXPECT_EQ(table.Get(Id(12)), nullptr);
    // The size counts slots, not living transactions: the freed third slot is still included.
    EXPECT_EQ(table.GetSize(), 3u);
    EXPECT_EQ(Create(13), 3u);
    // A freed slot is taken before the table grows: 14 gets slot 1, and only 15, with no slot
    // free, opens slot 4.
    table.Destroy(1);
    EXPECT_EQ(Create(14), 1u);
    EXPECT_EQ(Create(15), 4u);

    // Zero, an index past the end and a slot already freed are all ignored, and the table keeps
    // its four slots.
    table.Destroy(0);
    table.Destroy(9);
    table.Destroy(1);
    table.Destroy(1); // already free
    EXPECT_EQ(table.GetSize(), 4u);
}

TEST_F(DhtTxnsTest, ASecondTransactionForOneTargetIsRefused)
{
    ASSERT_EQ(Create(10), 1u);
    FakeTx* first = table.Get(1u);
    EXPECT_EQ(Create(10), 0u);
    // No flush is needed here: the refused object was never visible to other threads, so it is
    // freed at once.
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"freed 0"})); // the refused one, never indexed
    EXPECT_EQ(table.Get(Id(10)), first);
    EXPECT_EQ(table.GetSize(), 1u);
}

TEST_F(DhtTxnsTest, DestroyLeavesAtOnceAndFreesLater)
{
    ASSERT_EQ(Create(10), 1u);
    ASSERT_EQ(Create(11), 2u);
    FakeTx* first = table.Get(1u);
    table.Destroy(1);
    // Only the leaving has happened; the object itself waits in the bin, which is why first may
    // still be read below.
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"leave 1"}));
    EXPECT_EQ(first->index, 1u); // a thread holding it from an older snapshot may still use it
    os::DelayedGarbageCollection::Flush();
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"leave 1", "freed 1"}));
}

TEST_F(DhtTxnsTest, CallsReachOccupiedSlotsInOrder)
{
    Create(10), Create(11), Create(12);
    table.Destroy(2);
    // Drops the "leave 2" entry so that only the iteration is compared.
    journal.calls.clear();
    table.Iterate();
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"iterate 1", "iterate 3"}));

    EXPECT_FALSE(table.HasImmature());
    table.Get(3u)->mature = false;
    EXPECT_TRUE(table.HasImmature());

    rt::String report;
    table.GetStateReport(report);
    EXPECT_EQ(std::string(report.Begin(), report.GetLength()), "1\n3\n");

    rt::Json json;
    table.Jsonify(json);
    const std::string text(json.Begin(), json.GetLength());
    // The order of the entries is left open; the free slot 2 just must not appear.
    EXPECT_TRUE(text == "[{\"index\":1},{\"index\":3}]" || text == "[{\"index\":3},{\"index\":1}]") << text;
}

TEST_F(DhtTxnsTest, RepliesReachTheirTransactionWithTheDistanceToItsTarget)
{
    Create(10);
    jxq::DhtMessageParse msg{};
    // Builds an id at distance 37 from the target, the figure the journal has to show.
    msg.id = dht_test::IdAt(Id(10), 37, 5);
    jxq::PacketRecvContext from;
    journal.calls.clear();
    // Only 1 names a live transaction. Index 0 is never given out, and 2 and 70000 lie past the
    // single slot, so those replies are dropped.
    for(uint32_t index : {1u, 0u, 2u, 70000u})
    {
        msg.index = index;
        // The distance starts at -1, and the table replaces it before passing the reply on.
        jxq::DhtTxReplyContext reply{9, msg, &from, -1};
        table.OnReply(reply);
    }
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"reply 1 at 37"}));
}

TEST_F(DhtTxnsTest, AFullTableAnswersNoneUntilASlotIsFreed)
{
    // The index travels in two bytes: the real tables stop at 65535, this one at 3.
    jxq::_details::DhtTxns<FakeTx, 3> small;
    for(uint32_t i = 0; i < 3; i++)
        ASSERT_NE(small.Create(dht, Id(100 + i), &journal), nullptr);
    EXPECT_EQ(small.Create(dht, Id(999), &journal), nullptr);
    // Freeing the middle slot lets the refused target in, under the freed index 2.
    small.Destroy(2);
    EXPECT_EQ(small.Create(dht, Id(999), &journal)->index, 2u);
}
} // namespace
