// Download tasks: the piece bitmap, early pieces, the pieces a task takes, its requests and
// windows over the ticks, cloud data in any chunks, and the manager's figures and bounds.
#include "qmx_net/src/gdp/gdp_download_task_manager.h"

#include "qmx_net/src/gdp/gdp_broadcast_tasks.h"
#include "qmx_net/src/gdp/gdp_probe_tasks.h"
#include "tests/qmx_net/fabric/manual_clock.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_net/src/gdp/gdp_recording_sender.h"
#include "tests/qmx_net/src/gdp/gdp_test_support.h"

#include <gtest/gtest.h>

namespace
{
using gdp_test::RecordingPullSender;

jxq::NetworkAddress Peer(uint8_t n) { return fabric::Endpoint("10.0.0." + std::to_string(n), 80); }
// The pointer is into the string itself, so the string has to live until the call that uses it
// returns.
const uint8_t* U8(const std::string& s, size_t at = 0)
{
    return reinterpret_cast<const uint8_t*>(s.data()) + at;
}

TEST(GdpBitmap, PieceLengthsCountsAndRange)
{
    struct
    {
        // Pieces are 1024 bytes and the last takes the rest: 5000 = 4 * 1024 + 904, so five
        // pieces. The last two rows lie on either side of 32 pieces.
        int32_t total, pieces, last;
    } const cases[] = {
        {1024, 1, 1024}, {1025, 2, 1}, {5000, 5, 904}, {32 * 1024, 32, 1024}, {33 * 1024, 33, 1024}};
    for(const auto& c : cases)
    {
        jxq::GDP_ResourceBitmap b;
        ASSERT_TRUE(b.Init(c.total));
        EXPECT_EQ(b.GetPieceCount(), c.pieces);
        EXPECT_EQ(b.GetPieceDataLength(c.pieces - 1), c.last);
        EXPECT_EQ(b.GetPieceDataLength(c.pieces), -1);
        EXPECT_EQ(b.GetPieceDataLength(-1), -1);
        EXPECT_FALSE(b.SetBit(c.pieces));
        // Set from the last piece down, so a full bitmap does not depend on pieces arriving in
        // order.
        for(int32_t i = c.pieces - 1; i >= 0; i--)
            ASSERT_TRUE(b.SetBit(i));
        EXPECT_FALSE(b.SetBit(0)) << "set twice";
        EXPECT_TRUE(b.IsFull());
        // The count uses the true length of the last piece; 1025 bytes in two pieces count as
        // 1025, not 2048.
        EXPECT_EQ(b.GetBytesSet(), c.total);
        EXPECT_EQ(b.FirstMissing(), -1);
    }
}

struct GdpTask : ::testing::Test
{
    fabric::ManualClock clock;
    RecordingPullSender sent;
    jxq::GdpTaskInfo info;

    // Each call overwrites the shared info with the new key and the current time, so the age of a
    // task starts at its Make. The task is not initialised yet; tests do that themselves where
    // they need it.
    std::shared_ptr<jxq::GdpDownloadTask> Make(const std::string& item, uint32_t hint = 0)
    {
        info.Key = gdp_test::KeyOf(item, hint);
        info.Created = uint32_t(clock.MonotonicMs());
        return std::make_shared<jxq::GdpDownloadTask>(info.Key, uint32_t(item.size()), &info, clock);
    }
    // Gives piece i of the item from the peer.
    static bool Piece(jxq::GdpDownloadTask& t, const std::string& item, uint32_t i,
                      const jxq::NetworkAddress& from)
    {
        // The last piece is cut to what the item has left. The result is that of OnData, which is
        // false for a piece that leaves the item incomplete, even when the piece was taken.
        const uint32_t at = i * 1024, n = std::min<uint32_t>(1024, uint32_t(item.size()) - at);
        return t.OnData(int32_t(at), U8(item, at), int32_t(n), from);
    }
};

TEST_F(GdpTask, EarlyPiecesAreKeptOnlyWithinTheTasksOwnItem)
{
    const std::string item = gdp_test::Item(20000);
    auto t = Make(item);
    EXPECT_FALSE(t->HasEarlyPieces()) << "no memory before the first piece";
    // Before Initialize the first 16 pieces can be kept, so 15 is the highest. The item has 20
    // pieces, so 16 is a real piece that is dropped for its position alone.
    EXPECT_FALSE(Piece(*t, item, 15, Peer(1)));
    EXPECT_FALSE(Piece(*t, item, 16, Peer(1))); // past the early pieces: dropped
    EXPECT_TRUE(t->HasEarlyPieces());
    // Initialize takes over the early pieces: the single one kept shows up as 1024 bytes
    // downloaded.
    ASSERT_TRUE(t->Initialize(36, 0, 10000));
    EXPECT_EQ(t->Downloaded(), 1024u);
    std::string got;
    ASSERT_TRUE(t->GetDataPiece(15 * 1024, 1024, got));
    EXPECT_EQ(got, item.substr(15 * 1024, 1024));
    EXPECT_FALSE(t->GetDataPiece(16 * 1024, 1024, got));

    // A small task is sent pieces of a larger item under its key: those past its own total, or
    // of another length than its piece there, are not kept to be copied past its block.
    const std::string small = gdp_test::Item(3000, 2);
    auto s = Make(small);
    const std::string big = gdp_test::Item(16 * 1024, 3);
    for(uint32_t i = 0; i < 16; i++)
        s->OnData(int32_t(i * 1024), U8(big, i * 1024), 1024, Peer(2)); // 2 of 3 pieces fit
    s->OnData(2048, U8(small, 2048), 100, Peer(2));                     // the last piece is 952
    ASSERT_TRUE(s->Initialize(36, 0, 10000));
    EXPECT_EQ(s->Downloaded(), 2048u);
    // Pieces 0 and 1 are there, so the first missing byte is 2 * 1024.
    EXPECT_EQ(s->GetMissOffset(), 2048u);
    // The right length, 3000 - 2048 = 952, is taken and completes the item, hence true.
    // Completeness says nothing about content: the first two pieces came from the larger item, so
    // the hash check fails.
    EXPECT_TRUE(s->OnData(2048, U8(small, 2048), 952, Peer(2)));
    EXPECT_FALSE(s->CheckHash());
}

TEST_F(GdpTask, APieceIsTakenOnlyWhereAndAsLongAsAPieceOfTheItemLies)
{
    const std::string item = gdp_test::Item(5000);
    auto t = Make(item);
    ASSERT_TRUE(t->Initialize(36, 0, 10000));
    struct
    {
        // The rows in turn: an offset inside a piece, a middle piece too short, the last piece too
        // long and then a byte too short (it is 5000 - 4096 = 904), an offset past the end, two
        // good pieces, and one of them repeated.
        int32_t offset, length;
        bool taken;
    } const cases[] = {{512, 1024, false}, {1024, 1000, false}, {4096, 1024, false}, {4096, 903, false},
                       {5120, 0, false},   {1024, 1024, true},  {4096, 904, true},   {1024, 1024, false}};
    for(const auto& c : cases)
    {
        // Judged by the byte count and not by the result of OnData, since that is false for a
        // taken piece as well while others are missing.
        const uint32_t before = t->Downloaded();
        std::string bytes = gdp_test::Item(1024, 7);
        t->OnData(c.offset, U8(bytes), c.length, Peer(1));
        EXPECT_EQ(t->Downloaded() != before, c.taken) << c.offset << " " << c.length;
    }
    for(uint32_t i : {0u, 2u, 3u})
        Piece(*t, item, i, Peer(1));
    EXPECT_TRUE(t->Finished());
    EXPECT_FALSE(t->CheckHash()) << "piece 1 came from other bytes";
}

TEST(GdpPeerText, AddressWithoutBracketsThenThePort)
{
    EXPECT_EQ(jxq::ResourcePeerText(fabric::Endpoint("192.168.1.20", 5000)), "192.168.1.20:5000");
    EXPECT_EQ(jxq::ResourcePeerText(fabric::Endpoint("fd00::1", 80)), "fd00::1:80");
    EXPECT_EQ(jxq::ResourcePeerText(jxq::NetworkAddress()), "");
}

TEST_F(GdpTask, AYoungTaskAsksNothingBelowSixteenAndRangesStayWithinOnePull)
{
    // 301 pieces, the last of 1023 bytes, so a range that reaches the end is not a multiple of
    // 1024.
    const std::string item = gdp_test::Item(300 * 1024 + 1023);
    auto t = Make(item);
    ASSERT_TRUE(t->Initialize(36, 0, 10000));
    t->AddPeer(Peer(1));
    t->AddPeer(jxq::NetworkAddress()); // the cloud's sender takes no record
    EXPECT_EQ(t->GetPeerCount(), 1u);
    EXPECT_EQ(t->GetPeer(0).Text, "10.0.0.1:80");
    t->OnTick(sent);
    auto ranges = sent.Ranges();
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].offset, 285u * 1024); // 16 pieces from the end, the window
    EXPECT_EQ(ranges[0].length, 15u * 1024 + 1023);
    EXPECT_EQ(sent.pulls.back().probe, true);

    // The peer answers all at once: its window grows past the item, and the whole rest is asked,
    // down to piece 0 once the task is past 200 ms, in ranges of at most 65535 bytes.
    clock.Advance(1);
    for(uint32_t i = 285; i <= 300; i++)
        Piece(*t, item, i, Peer(1));
    // The task is now 201 ms old, past the 200 ms during which pieces 0 to 15 are held back.
    clock.Advance(200);
    sent.pulls.clear();
    t->OnTick(sent);
    uint64_t asked = 0;
    for(const auto& r : sent.Ranges())
    {
        EXPECT_LE(r.length, 65535u);
        EXPECT_EQ(r.offset % 1024, 0u);
        asked += r.length;
    }
    // The 16 answered pieces are gone, so what remains is pieces 0 to 284, each asked for once.
    EXPECT_EQ(asked, 285u * 1024);
    // 64 pieces would be 65536 bytes, one more than a range may have, so the longest range is 63
    // pieces.
    EXPECT_EQ(sent.Ranges()[0].length, 63u * 1024);
    EXPECT_EQ(t->GetOutstandingCount(), 285u);
}

TEST_F(GdpTask, LostRequestsShrinkTheWindowAndFastAnswersGrowIt)
{
    const std::string item = gdp_test::Item(64 * 1024);
    auto t = Make(item);
    ASSERT_TRUE(t->Initialize(36, 0, 10000));
    const jxq::NetworkAddress p = Peer(1);
    t->AddPeer(p);
    const uint32_t t0 = uint32_t(clock.MonotonicMs());
    t->OnTick(sent); // pieces 63..48
    clock.Advance(50);
    for(uint32_t i = 51; i <= 63; i++) // 13 answered in 50 ms; 48..50 stay out
        Piece(*t, item, i, p);
    clock.Advance(50);
    // At 100 ms the task is still young, so the requests stop at piece 16 although the window has
    // room for more.
    t->OnTick(sent); // window 16 + 13 + 128; asks 47..16
    EXPECT_EQ(t->GetPeer(0).Window, 157);
    clock.Advance(1);
    // Four answers after 1 ms and one after 2 ms: the five pieces add 5 to the window, and answers
    // this fast add a further 1024 at the next tick.
    for(uint32_t i = 43; i <= 46; i++)
        Piece(*t, item, i, p);
    clock.Advance(1);
    Piece(*t, item, 47, p);
    // An echo of a time 250 ms after the first requests: the three of them not answered are lost,
    // the later ones (100 ms after) are not.
    const uint32_t echo = t0 + 250;
    // Four bytes at offset 0 are not a piece of this item; they carry a time in milliseconds,
    // lowest byte first.
    const uint8_t e[4] = {uint8_t(echo), uint8_t(echo >> 8), uint8_t(echo >> 16), uint8_t(echo >> 24)};
    t->OnData(0, e, 4, p);
    clock.Advance(98);
    t->OnTick(sent);
    const jxq::ResourcePeer peer = t->GetPeer(0);
    // 157 + 5 + 1024 - 3 = 1183: the five answers, the step for fast ones, and one off for each of
    // pieces 48 to 50.
    EXPECT_EQ(peer.Window, 157 + 5 + 1024 - 3);
    EXPECT_EQ(peer.LeastRtt, 1);
    EXPECT_EQ(peer.GreatestRtt, 50);
    EXPECT_NE(peer.FirstLoss, 0u);

    // A request nobody answers is lost after 2000 ms, and each lost one takes one off the window.
    const int32_t out = int32_t(t->GetOutstandingCount());
    ASSERT_GT(out, 0);
    clock.Advance(2001);
    t->OnTick(sent);
    EXPECT_EQ(t->GetPeer(0).Window, 157 + 5 + 1024 - 3 - out);
}

TEST_F(GdpTask, AnUninitialisedTaskAsksForItsFirstPieceOnce)
{
    const std::string item = gdp_test::Item(9000);
    auto t = Make(item);
    t->AddPeer(Peer(1));
    t->AddPeer(Peer(2));
    t->OnTick(sent);
    t->OnTick(sent);
    // Two ticks and two peers still make a single pull, for the first 1024 bytes, sent to the peer
    // added first.
    ASSERT_EQ(sent.pulls.size(), 1u);
    EXPECT_EQ(sent.pulls[0].to, Peer(1));
    EXPECT_EQ(sent.pulls[0].offset, 0u);
    EXPECT_EQ(sent.pulls[0].length, 1024u);
}

TEST_F(GdpTask, CloudDataInOddChunksRestartsAndRefusals)
{
    const jxq::GdpScrambleKey key = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::string item = gdp_test::Item(5000);
    auto t = Make(item);
    EXPECT_FALSE(t->OnCloudData(0, U8(item), 700, key)) << "not initialised";
    ASSERT_TRUE(t->Initialize(36, 0, 10000));
    EXPECT_TRUE(t->OnCloudData(0, U8(item), 700, key));
    // 700 bytes are less than a piece. They are accepted and held, but count as downloaded only
    // when the piece is complete.
    EXPECT_EQ(t->Downloaded(), 0u);
    EXPECT_TRUE(t->OnCloudData(700, U8(item, 700), 700, key));
    // 1400 bytes have come: one whole piece, with 376 bytes held over for the next. The next chunk
    // must therefore start at 1400, and 1500 is refused.
    EXPECT_EQ(t->Downloaded(), 1024u);
    EXPECT_FALSE(t->OnCloudData(1500, U8(item, 1500), 700, key)) << "not where the last ended";
    EXPECT_TRUE(t->OnCloudData(2048, U8(item, 2048), 700, key)) << "a restart at a piece";
    // The restart at piece 2 gives up the 376 bytes held for piece 1, which stays missing until it
    // is sent whole below.
    EXPECT_EQ(t->Downloaded(), 1024u);
    for(uint32_t at = 2748; at < 5000; at += 700)
        EXPECT_TRUE(t->OnCloudData(int32_t(at), U8(item, at), int32_t(std::min(700u, 5000 - at)), key));
    EXPECT_EQ(t->Downloaded(), 5000u - 1024);
    EXPECT_EQ(t->GetPeerCount(), 0u) << "the cloud takes no peer record";
    EXPECT_TRUE(t->OnCloudData(1024, U8(item, 1024), 1024, key));
    EXPECT_TRUE(t->Finished());
    EXPECT_TRUE(t->CheckHash());

    // The file service's slot: the first and last pieces come scrambled and are descrambled.
    std::string scrambled = item;
    // The key starts anew with each scrambled piece. As 1024 is a multiple of 8, the offset in the
    // item and the offset in the piece pick the same key byte.
    for(uint32_t i = 0; i < 1024; i++)
        scrambled[i] = char(scrambled[i] ^ key[i % 8]);
    for(uint32_t i = 4096; i < 5000; i++)
        scrambled[i] = char(scrambled[i] ^ key[i % 8]);
    auto f = Make(item, 2);
    ASSERT_TRUE(f->Initialize(36, 0, 10000));
    // 333 is not a multiple of 8, so chunks end in the middle of the key. The result is right only
    // if descrambling goes by the position in the piece, not in the chunk.
    for(uint32_t at = 0; at < 5000; at += 333)
        f->OnCloudData(int32_t(at), U8(scrambled, at), int32_t(std::min(333u, 5000 - at)), key);
    EXPECT_TRUE(f->Finished());
    EXPECT_TRUE(f->CheckHash());
}

// Cloud bytes in runs of whole pieces are taken at once: pieces a peer gave stay and count once,
// the peer's requests for the pieces taken end, and the file service's scrambled first and last
// pieces still go through descrambling, whatever the runs' lengths.
TEST_F(GdpTask, CloudDataInLongRunsAroundPiecesPeersGave)
{
    const jxq::GdpScrambleKey key = {9, 8, 7, 6, 5, 4, 3, 2};
    const std::string item = gdp_test::Item(40 * 1024 + 300);
    std::string scrambled = item;
    for(uint32_t i = 0; i < 1024; i++)
        scrambled[i] = char(scrambled[i] ^ key[i % 8]);
    for(uint32_t i = 40 * 1024; i < item.size(); i++)
        scrambled[i] = char(scrambled[i] ^ key[i % 8]);
    // Hint 2 brings the scrambled pieces. The runs are one piece, a length that ends inside a
    // piece, 16 whole pieces, and the item in one go.
    for(uint32_t hint : {0u, 2u})
        for(uint32_t run : {1024u, 5000u, 16384u, uint32_t(item.size())})
        {
            auto t = Make(item, hint);
            ASSERT_TRUE(t->Initialize(36, 0, 10000));
            t->AddPeer(Peer(1));
            ASSERT_FALSE(Piece(*t, item, 3, Peer(1)));
            // Peers give plain bytes even at hint 2. The scrambled copy of piece 40 that the cloud
            // sends later must not replace it, or the hash check would fail.
            ASSERT_FALSE(Piece(*t, item, 40, Peer(1))); // the short last piece
            t->OnTick(sent);
            ASSERT_GT(t->GetOutstandingCount(), 0u);
            const std::string& cloud = hint == 2 ? scrambled : item;
            for(uint32_t at = 0; at < item.size(); at += run)
                EXPECT_TRUE(t->OnCloudData(int32_t(at), U8(cloud, at),
                                           int32_t(std::min<size_t>(run, item.size() - at)), key));
            // Pieces 3 and 40 came twice, from the peer and from the cloud, so counting either
            // again would exceed the item's size.
            EXPECT_EQ(t->Downloaded(), item.size()) << hint << " " << run;
            EXPECT_TRUE(t->Finished());
            EXPECT_TRUE(t->CheckHash()) << hint << " " << run;
            EXPECT_EQ(t->GetOutstandingCount(), 0u) << hint << " " << run;
        }
}

TEST_F(GdpTask, TheManagerCountsEachKeyOnceAndBoundsUnrequestedTasks)
{
    jxq::GdpDownloadTaskManager m(clock);
    m.SetUnrequestedLimit(2);
    jxq::GdpDownloadTaskManager::TaskPtr t;
    const jxq::GdpKey a = gdp_test::KeyNumbered(1), b = gdp_test::KeyNumbered(2);
    EXPECT_TRUE(m.Add(a, 5000, &info, t));
    EXPECT_FALSE(m.Add(a, 5000, &info, t));
    EXPECT_TRUE(m.Delete(a, jxq::TASK_DELETE_IDLE));
    EXPECT_TRUE(m.Add(a, 5000, &info, t)); // again: not counted again
    EXPECT_TRUE(m.Delete(a, jxq::TASK_DELETE_IDLE));
    EXPECT_TRUE(m.Add(b, 3000, &info, t));
    ASSERT_TRUE(t->Initialize(36, 0, 10000));
    // The temporary string lives until the end of this statement, which is long enough only if the
    // bytes are used within the call.
    t->SetDataPiece(0, U8(gdp_test::Item(1024)), 1024);
    std::vector<jxq::GdpDownloadTaskManager::TaskPtr> tasks;
    // The task for b is alive here with 1024 bytes. The Working figures checked below still show
    // it after its deletion, so they date from before that.
    m.Dump(tasks);
    jxq::GdpDownloadTaskStatus st;
    EXPECT_TRUE(m.Query(b, st));
    EXPECT_EQ(st.Downloaded, 1024u);
    EXPECT_FALSE(m.Query(a, st));
    EXPECT_TRUE(m.Delete(b, jxq::TASK_DELETE_FINISHED));
    const jxq::GdpWorkload w = m.GetWorkload();
    EXPECT_EQ(w.Added.Count, 2u);
    // 5000 for a and 3000 for b. Adding and dropping a twice counts once each, and Finished takes
    // the whole size of b although just 1024 bytes of it had come.
    EXPECT_EQ(w.Added.Bytes, 8000u);
    EXPECT_EQ(w.Dropped.Count, 1u);
    EXPECT_EQ(w.Finished.Bytes, 3000u);
    EXPECT_EQ(w.Working.Count, 1u);
    EXPECT_EQ(w.Working.Bytes, 1024u);

    // Pieces of keys nobody asked for make at most two waiting tasks; a requested one still comes.
    for(uint32_t i = 10; i < 20; i++)
        m.Add(gdp_test::KeyNumbered(i), 5000, nullptr, t);
    m.Dump(tasks);
    EXPECT_EQ(tasks.size(), 2u);
    EXPECT_TRUE(m.Add(gdp_test::KeyNumbered(30), 5000, &info, t));
}

TEST_F(GdpTask, OrderOfTasksAndProbes)
{
    auto task = [&](uint8_t priority, uint32_t created)
    {
        jxq::GdpTaskInfo i;
        i.Options.Priority = priority, i.Created = created;
        return std::make_shared<jxq::GdpDownloadTask>(gdp_test::KeyNumbered(created), 5000, &i, clock);
    };
    struct
    {
        // One step of priority is worth 100000 ms of age. With 101 against 100, a task created
        // 99999 ms later still goes first, while at 100000 ms the two are level. Level tasks give
        // false both ways, as a strict order for sorting must.
        uint8_t pa;
        uint32_t ca;
        uint8_t pb;
        uint32_t cb;
        bool first;
    } const cases[] = {
        {200, 5000, 100, 1000, true},  {100, 1000, 200, 5000, false}, {100, 1000, 100, 5000, true},
        {100, 5000, 100, 1000, false}, {100, 1000, 100, 1000, false}, {101, 100000, 100, 0, false},
        {101, 99999, 100, 0, true},
    };
    for(const auto& c : cases)
        EXPECT_EQ(jxq::DownloadTaskPtr_Compare(task(c.pa, c.ca), task(c.pb, c.cb)), c.first)
            << int(c.pa) << "/" << c.ca << " against " << int(c.pb) << "/" << c.cb;

    jxq::GdpProbeTasks probes;
    jxq::GdpTaskInfo p;
    p.Key = gdp_test::KeyNumbered(1), p.Options.Priority = 10;
    EXPECT_TRUE(probes.Add(p));
    p.Options.Priority = 5;
    EXPECT_FALSE(probes.Add(p)); // lower: kept at 10
    p.Options.Priority = 40;
    // False means that the key was already there, not that nothing changed: the higher priority
    // replaces the 10, as the dump shows.
    EXPECT_FALSE(probes.Add(p));
    std::vector<std::shared_ptr<jxq::GdpTaskInfo>> all;
    probes.Dump(all);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->Options.Priority, 40);
    EXPECT_NE(probes.RemoveAndGetPtr(p.Key), nullptr);
    EXPECT_FALSE(probes.Exist(p.Key));
}

TEST_F(GdpTask, BroadcastRecordsEndWhenAllWentOutOrAfterThirtySeconds)
{
    jxq::GdpBroadcastTasks records(clock);
    const jxq::GdpKey a = gdp_test::KeyNumbered(1), b = gdp_test::KeyNumbered(2);
    // 3000 bytes go out as three pieces, at 0, 1024 and 2048. An offset recorded twice is refused,
    // so a repeat cannot end the record early.
    EXPECT_TRUE(records.Add(a.Hash, a.Hint, 3000));
    EXPECT_FALSE(records.Add(a.Hash, a.Hint, 3000));
    EXPECT_TRUE(records.Add(b.Hash, b.Hint, 3000));
    EXPECT_TRUE(records.Record(a.Hash, a.Hint, 0));
    EXPECT_FALSE(records.Record(a.Hash, a.Hint, 0));
    EXPECT_TRUE(records.Record(a.Hash, a.Hint, 1024));
    EXPECT_TRUE(records.Record(a.Hash, a.Hint, 2048)); // the last: the record ends
    // The record ended with its third piece, so even an offset recorded before now finds nothing.
    EXPECT_FALSE(records.Record(a.Hash, a.Hint, 0));
    clock.Advance(30000);
    EXPECT_EQ(records.Count(), 1u) << "last used exactly 30 s ago";
    clock.Advance(1);
    EXPECT_EQ(records.Count(), 0u);
}
} // namespace
