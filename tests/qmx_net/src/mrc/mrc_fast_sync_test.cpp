// Fast sync's walk on a recording side: spacing, the cloud stage's ranges, skipped complete
// hours, lists that move the cursor or not, the end of the walk and its restart; the cache file
// and the fast peers.
#include "qmx_net/src/mrc/mrc_fast_sync.h"

#include "qmx_net/src/mrc/mrc_fast_sync_cache.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
using jxq::MrcFastSync;
using jxq::MrcSwarmHours;
constexpr int64_t H = MrcSwarmHours::HOUR_MS;
// Cloud ranges are in seconds while messages, cursors and hash queries are in milliseconds;
// multiplying an hour number by S gives the first and by H the second.
constexpr int64_t S = H / 1000; // seconds per hour
// A quarter past the hour 500000: the window starts at hour 499952.
constexpr int64_t NOW = 500000 * H + H / 4;
// First hour of the 48-hour window, as an absolute hour number. Tests name hours by their index
// from here, so index 40 begins at (START + 40) * H.
constexpr int32_t START = 500000 - 48;

// The arguments of one SendHashQuery call. The comparison lets a test check a whole list of
// queries in one expectation.
struct Query
{
    int64_t from, to;
    uint8_t maximum;
    bool operator==(const Query& q) const { return from == q.from && to == q.to && maximum == q.maximum; }
};
using Range = std::pair<int64_t, int64_t>;

// A scripted side for MrcFastSync: the test sets the clock, newest message and cloud state, and
// the calls made by the sync pile up in order in the vectors. Time stands still until a test adds
// to `now`, so spacing can be checked to the millisecond. The sync keeps reading the side after
// construction, so each test declares the side first and it outlives the sync.
class RecordingSide : public MrcFastSync::Side
{
public:
    // A newest time of 0 stands for a store without messages.
    int64_t now = NOW, newest = 0;
    // Setting cloud_done changes nothing by itself; the sync sees it at its next attempt.
    bool cloud = false, cloud_done = false;
    std::vector<Range> loads;
    std::vector<Query> queries;
    int saves = 0;

    int64_t GetNow() override { return now; }
    int64_t GetNewestTime() override { return newest; }
    bool HasCloud() override { return cloud; }
    void CloudLoad(int64_t from, int64_t to) override { loads.push_back({from, to}); }
    bool IsCloudDone() override { return cloud_done; }
    void SaveCloudFlags() override { saves++; }
    void SendHashQuery(int64_t from, int64_t to, uint8_t maximum) override
    {
        queries.push_back({from, to, maximum});
    }
};

// The hours of the window with `counts` messages from index 0 on (complete when above a third of
// the busiest).
MrcSwarmHours Hours(const std::vector<uint32_t>& counts)
{
    MrcSwarmHours hours;
    hours.Reset(NOW);
    // Message n of an hour lies n milliseconds after the hour's start, so small counts stay inside
    // their hour.
    for(uint32_t i = 0; i < counts.size(); i++)
        for(uint32_t n = 0; n < counts[i]; n++)
            hours.Count((START + int64_t(i)) * H + n);
    // Marking compares each hour with the busiest one, so it has to follow all the counting. With
    // counts of 9 and 1 the bar is 3: the hour with 9 is complete, the hour with 1 is not.
    hours.MarkCompleteByCounts();
    return hours;
}

std::vector<uint32_t> CountsAt(std::initializer_list<std::pair<uint32_t, uint32_t>> at)
{
    // Hours not named keep a count of 0. The index is not checked, so it must be below HOURS.
    std::vector<uint32_t> counts(MrcSwarmHours::HOURS, 0);
    for(auto [index, count] : at)
        counts[index] = count;
    return counts;
}

jxq::NetworkAddress Peer(uint16_t port)
{
    // The peers share one IP and differ by port alone, which is enough to make them different
    // addresses to the sync.
    jxq::IPv4 ip;
    ip.IP = 0x0100000A;
    ip.Port = port;
    return jxq::NetworkAddress(ip);
}
const jxq::NetworkAddress PEER = Peer(5000);

// With no cloud the first Try goes straight to walking. The lower bound is the later of the newest
// message and the window's start 48 hours back.
TEST(MrcFastSync, WithoutACloudItWalksFromNowDownToItsNewestMessage)
{
    const MrcSwarmHours hours = Hours({});
    struct Case
    {
        int64_t newest, lower_bound;
    };
    // An empty store gets the whole window, a message 5 minutes old becomes the bound itself, and
    // one 49 hours old lies outside the window and is raised to its start.
    for(const Case& c :
        {Case{0, NOW - 48 * H}, Case{NOW - 300000, NOW - 300000}, Case{NOW - 49 * H, NOW - 48 * H}})
    {
        RecordingSide side;
        side.newest = c.newest;
        MrcFastSync sync(side, hours);
        ASSERT_TRUE(sync.Try(false));
        EXPECT_EQ(sync.GetState(), MrcFastSync::WALKING);
        EXPECT_EQ(sync.GetLowerBound(), c.lower_bound);
        // The query carries 0 as its lower end whatever the bound is: the bound is not sent to
        // peers but applied here when a list comes back.
        EXPECT_EQ(side.queries, (std::vector<Query>{{NOW, 0, 128}}));
        EXPECT_TRUE(side.loads.empty());
    }
}

// Both limits are inclusive: a second attempt is refused at 9 ms and made at 10 when forced,
// refused at 999 ms and made at 1000 otherwise.
TEST(MrcFastSync, AttemptsAreSpacedTenMillisecondsWhenForcedAndASecondOtherwise)
{
    const MrcSwarmHours hours = Hours({});
    struct Case
    {
        bool force;
        int64_t apart;
        size_t queries;
    };
    for(const Case& c :
        {Case{true, 5, 1}, Case{true, 9, 1}, Case{true, 10, 2}, Case{false, 999, 1}, Case{false, 1000, 2}})
    {
        RecordingSide side;
        MrcFastSync sync(side, hours);
        sync.Try(c.force);
        side.now += c.apart;
        // Try reports whether it made an attempt, so its result has to agree with the number of
        // queries recorded.
        EXPECT_EQ(sync.Try(c.force), c.queries == 2) << c.apart;
        EXPECT_EQ(side.queries.size(), c.queries) << c.force << " " << c.apart;
    }
}

// Newest message in hour 40; hours 10, 11, 30 and 31 complete. The cloud is asked for hour 40 up
// to the cursor's hour, then hours 32 to 39, 12 to 29 and 0 to 9.
TEST(MrcFastSync, TheCloudStageAsksForTheHoursItLacksThenTheWalkStartsOnceTheyAreIn)
{
    // The busiest hour has 9 messages, so more than 3 are needed: the four hours with 9 are
    // complete and hour 40, with 1, is not.
    const MrcSwarmHours hours = Hours(CountsAt({{10, 9}, {11, 9}, {30, 9}, {31, 9}, {40, 1}}));
    ASSERT_TRUE(hours.IsComplete(10) && hours.IsComplete(31) && !hours.IsComplete(40));
    RecordingSide side;
    side.cloud = true;
    side.newest = (START + 40) * H + 5000;
    MrcFastSync sync(side, hours);
    ASSERT_TRUE(sync.Try(false));
    EXPECT_EQ(sync.GetState(), MrcFastSync::WAITING_FOR_CLOUD);
    // Ranges run from the newest to the oldest, in seconds. The first starts at the newest message
    // itself, 5 seconds into hour 40, and stops at the start of the current hour, not at the
    // quarter past. The gaps below the newest message are asked for as well, so that message does
    // not bound the cloud stage as it bounds a walk without a cloud.
    const std::vector<Range> expected = {
        {side.newest / 1000, NOW / H * S},
        {(START + 32) * S, (START + 40) * S},
        {(START + 12) * S, (START + 30) * S},
        {START * S, (START + 10) * S},
    };
    EXPECT_EQ(side.loads, expected);
    EXPECT_TRUE(side.queries.empty());

    // A full second has to pass, or the unforced Try would be refused for its spacing and would
    // prove nothing about the cloud.
    side.now += 1000;
    sync.Try(false); // downloads still running
    EXPECT_EQ(sync.GetState(), MrcFastSync::WAITING_FOR_CLOUD);
    EXPECT_EQ(side.saves, 0);
    side.cloud_done = true;
    side.now += 1000;
    sync.Try(false);
    EXPECT_EQ(sync.GetState(), MrcFastSync::WALKING);
    // The flags are saved once, on the way from the cloud stage to the walk, and not while
    // downloads run.
    EXPECT_EQ(side.saves, 1);
    EXPECT_EQ(sync.GetLowerBound(), side.now - 48 * H); // after the cloud: the whole window
    // The walk starts at the cursor set by the first Try, NOW, although the clock is 2 seconds
    // further by then; the lower bound above does use the current clock.
    EXPECT_EQ(side.queries, (std::vector<Query>{{NOW, 0, 128}}));
    EXPECT_EQ(side.loads.size(), expected.size());
}

TEST(MrcFastSync, TheWalkSkipsCompleteHoursUnderTheCursor)
{
    // Hours 20 to 22 complete: a cursor in hour 22 goes to the start of hour 20.
    const MrcSwarmHours hours = Hours(CountsAt({{20, 9}, {21, 9}, {22, 9}, {23, 1}}));
    RecordingSide side;
    MrcFastSync sync(side, hours);
    sync.Try(false);
    // Ten milliseconds, the least gap between forced attempts, pass before each list.
    side.now += 10;
    // The list's oldest id is 77 ms into hour 22. Hours 22, 21 and 20 are complete, so the cursor
    // drops past all three to the start of hour 20 and the next query goes out from there.
    EXPECT_TRUE(sync.OnHashList(PEER, (START + 22) * H + 77, 5));
    EXPECT_EQ(side.queries.back(), (Query{(START + 20) * H, 0, 128}));
    // An incomplete hour keeps the cursor where the list put it.
    side.now += 10;
    EXPECT_TRUE(sync.OnHashList(PEER, (START + 19) * H + 5, 5));
    EXPECT_EQ(side.queries.back(), (Query{(START + 19) * H + 5, 0, 128}));
}

// OnHashList returns true when the list moved the cursor, and in that case sends the next query at
// once.
TEST(MrcFastSync, OnlyListsReachingBelowTheCursorMoveItAndGetTheirIdsPulled)
{
    const MrcSwarmHours hours = Hours({});
    RecordingSide side;
    MrcFastSync sync(side, hours);
    sync.Try(false);
    side.now += 10;
    struct Case
    {
        int64_t oldest;
        uint32_t count;
        bool moves;
    };
    const int64_t cursor = NOW;
    // The cases share one sync, so their order matters. The fourth moves the cursor to a minute
    // before NOW; the fifth is the same list again, which now only reaches the cursor and is
    // turned down. An empty list is turned down too, although its oldest time of 0 is far below
    // the cursor.
    for(const Case& c : {Case{cursor, 3, false}, Case{cursor + 1, 3, false}, Case{0, 0, false},
                         Case{cursor - 60000, 3, true}, Case{cursor - 60000, 3, false}})
    {
        const size_t queries = side.queries.size();
        EXPECT_EQ(sync.OnHashList(PEER, c.oldest, c.count), c.moves) << c.oldest << " " << c.count;
        EXPECT_EQ(side.queries.size(), queries + (c.moves ? 1 : 0));
        side.now += 10;
    }
    EXPECT_EQ(sync.GetCursor(), cursor - 60000);
    EXPECT_TRUE(sync.IsRunning());
    std::vector<jxq::NetworkAddress> peers;
    // Five lists came from one address, and it counts as one fast peer.
    EXPECT_EQ(sync.GetPeers().GetFastPeer(peers, side.now), 1u);
}

// A walk over a store whose newest message is 5 minutes old, ended by a list from below it.
void WalkPastTheNewest(RecordingSide& side, MrcFastSync& sync)
{
    // The newest time must be set before the first Try, which takes the lower bound from it. The
    // list reaches 400 seconds back, below the bound at 300, so the walk ends; OnHashList still
    // returns true, since the list did move the cursor.
    side.newest = NOW - 300000;
    sync.Try(false);
    side.now += 20;
    EXPECT_TRUE(sync.OnHashList(PEER, NOW - 400000, 128));
    EXPECT_FALSE(sync.IsRunning());
}

// A walk ends in two ways: a list takes the cursor below the lower bound, or a peer answers that
// it has nothing older and a second passes without a list that moves the cursor.
TEST(MrcFastSync, TheWalkEndsBelowItsLowerBoundOrWhenASecondOfAnswersBroughtNothingOlder)
{
    const MrcSwarmHours hours = Hours({});
    {
        RecordingSide side;
        MrcFastSync sync(side, hours);
        WalkPastTheNewest(side, sync);
        EXPECT_EQ(side.queries.size(), 1u); // nothing asked below the newest message
    }
    {
        RecordingSide side;
        MrcFastSync sync(side, hours);
        sync.Try(false);
        side.now += 1000;
        sync.Try(false); // no answer: the query again
        EXPECT_EQ(side.queries.size(), 2u);
        // The list has the 128 ids that were asked for and reaches only to the cursor. Such a list
        // does not count as a sign that nothing older exists, so the query is repeated a second
        // later.
        EXPECT_FALSE(sync.OnHashList(PEER, NOW, 128)); // full: perhaps an earlier query's answer
        side.now += 1000;
        sync.Try(false);
        EXPECT_TRUE(sync.IsRunning());
        EXPECT_EQ(side.queries.size(), 3u);
        // An empty list is such a sign, yet the walk stays open for the rest of the second: at 999
        // ms it still runs, at 1000 ms the next Try closes it without another query.
        EXPECT_FALSE(sync.OnHashList(PEER, NOW, 0)); // the peer holds nothing older
        side.now += 999;
        sync.Try(false);
        EXPECT_TRUE(sync.IsRunning());
        side.now += 1;
        sync.Try(false);
        EXPECT_FALSE(sync.IsRunning());
        // The state stays WALKING after the end, so IsRunning is what tells whether a walk is
        // under way.
        EXPECT_EQ(sync.GetState(), MrcFastSync::WALKING);
        side.now += 5000;
        sync.Try(false);
        EXPECT_EQ(side.queries.size(), 3u);
    }
}

TEST(MrcFastSync, ARestartWalksAgainFromNowOrAsksTheCloudAgain)
{
    const MrcSwarmHours hours = Hours({});
    {
        RecordingSide side;
        MrcFastSync sync(side, hours);
        WalkPastTheNewest(side, sync);
        side.now += 20;
        // Restart sends its query without a Try. Cursor and lower bound both become the current
        // time, so the first list that reaches below it ends the walk.
        sync.Restart();
        EXPECT_TRUE(sync.IsRunning());
        EXPECT_EQ(sync.GetCursor(), side.now);
        EXPECT_EQ(sync.GetLowerBound(), side.now);
        EXPECT_EQ(side.queries.back(), (Query{side.now, 0, 128}));
        side.now += 20;
        // The clock is 20 ms past the restart, so a list reaching 100 ms back is 80 ms below both
        // cursor and bound.
        sync.OnHashList(PEER, side.now - 100, 1); // one more pass ends it
        EXPECT_FALSE(sync.IsRunning());
    }
    {
        RecordingSide side;
        side.cloud = true;
        MrcFastSync sync(side, hours);
        sync.Try(false);
        const size_t loads = side.loads.size();
        // Without this check the doubling below would also hold for 0 loads.
        ASSERT_GT(loads, 0u);
        side.now += 20;
        // The first downloads are still unfinished here: a restart asks for all the ranges again
        // without waiting for them.
        sync.Restart();
        EXPECT_EQ(sync.GetState(), MrcFastSync::WAITING_FOR_CLOUD);
        EXPECT_EQ(side.loads.size(), 2 * loads);
    }
}

// The limit is inclusive: heard at 1000, a peer still counts at 11000 and is gone at 11001.
TEST(MrcFastModeSync, PeersAgeOutTenSecondsAfterTheirLastList)
{
    jxq::MrcFastModeSync peers;
    const jxq::NetworkAddress other = Peer(5001);
    peers.Record(PEER, 1000);
    peers.Record(other, 6000);
    std::vector<jxq::NetworkAddress> list;
    EXPECT_EQ(peers.GetFastPeer(list, 11000), 2u);
    EXPECT_EQ(peers.GetFastPeer(list, 11001), 1u);
    // The call before this one filled the list with two peers; one entry now shows that
    // GetFastPeer replaces the contents and does not append.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], other);
    peers.Record(PEER, 11001); // forgotten, then heard again
    EXPECT_EQ(peers.GetFastPeer(list, 16000), 2u);
    EXPECT_EQ(peers.GetFastPeer(list, 30000), 0u);
}

// Copies the bytes as they lie in memory, which is little-endian order only on a little-endian
// machine. The explicit length keeps zero bytes: 3600 becomes 10 0E 00 00 in hex.
std::string Le32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

TEST(MrcFastSyncCache, TheFileHoldsTheMagicTheFirstHourAndOneBitPerHour)
{
    MrcSwarmHours::Flags flags;
    flags.set(0), flags.set(9), flags.set(47);
    const std::string file = jxq::MrcFastSyncCache::Build(START, flags);
    // Bits fill each byte from the lowest up: hour 0 is bit 0 of byte 0 (01), hour 9 is bit 1 of
    // byte 1 (02), hour 47 is bit 7 of byte 5 (80). The length 6 is given because the literal
    // contains zero bytes.
    EXPECT_EQ(file, Le32(3600) + Le32(START) + std::string("\x01\x02\x00\x00\x00\x80", 6));
    EXPECT_EQ(jxq::MrcFastSyncCache::Parse(file, START), flags);
}

TEST(MrcFastSyncCache, AFileOfAnEarlierWindowGivesItsLaterBitsAndOthersGiveNothing)
{
    MrcSwarmHours::Flags all;
    all.set();
    const std::string earlier = jxq::MrcFastSyncCache::Build(START - 10, all);
    // The file starts 10 hours earlier, so hour i of the new window is its bit i + 10. Bits 10 to
    // 47 land on hours 0 to 37, and the last 10 hours are unknown and stay unset.
    const MrcSwarmHours::Flags shifted = jxq::MrcFastSyncCache::Parse(earlier, START);
    for(uint32_t i = 0; i < MrcSwarmHours::HOURS; i++)
        EXPECT_EQ(shifted[i], i < 38) << i;
    const std::string head = Le32(3600) + Le32(START);
    struct Case
    {
        std::string file;
        size_t flags;
    };
    // A short bitmap counts as far as it goes and a long one is cut at 48 hours. A window that
    // starts later gives nothing at all, even with 47 hours in common. One that starts 48 hours
    // earlier just misses the window; at 47 its last bit is the window's first hour.
    const Case cases[] = {
        {"", 0},
        {head, 0},                                         // 8 bytes: too short
        {head + "\xFF", 8},                                // one byte of bitmap: 8 flags
        {Le32(3601) + Le32(START) + "\xFF\xFF", 0},        // foreign
        {jxq::MrcFastSyncCache::Build(START + 1, all), 0}, // a later window
        {jxq::MrcFastSyncCache::Build(START - 48, all), 0},
        {jxq::MrcFastSyncCache::Build(START - 47, all), 1},
        {head + std::string(20, '\xFF'), 48},
    };
    for(const Case& c : cases)
        EXPECT_EQ(jxq::MrcFastSyncCache::Parse(c.file, START).count(), c.flags)
            << testing::PrintToString(c.file);
}

TEST(MrcFastSyncCache, ItIsWrittenIntoTheFolderAndReadBack)
{
    testing_support::TempFolder tmp;
    // Neither level of this path has been created, so Write has to make the folders itself.
    const std::string folder = tmp / "cache/deeper";
    MrcSwarmHours::Flags flags;
    flags.set(3);
    // A missing file reads as no complete hours, which is the normal state of a first start.
    EXPECT_TRUE(jxq::MrcFastSyncCache::Load(folder, START).none()); // no file yet
    ASSERT_TRUE(jxq::MrcFastSyncCache::Write(folder, START, flags));
    std::ifstream in(folder + "/mrc_cloud_cache.dat", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 4 bytes of magic, 4 of first hour and 6 of bitmap.
    EXPECT_EQ(file.size(), 14u);
    EXPECT_EQ(jxq::MrcFastSyncCache::Load(folder, START), flags);
    EXPECT_FALSE(jxq::MrcFastSyncCache::Write("", START, flags)); // no cache folder, no file
}
} // namespace
