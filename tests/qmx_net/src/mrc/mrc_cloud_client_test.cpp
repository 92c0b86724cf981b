// The relay's cloud client against a local HTTPS "msg_chunk" service, its workers stepped pass by
// pass: batches of 10 newest first, failed posts kept, files written, removed, reloaded and
// expired, the switches, fetches of the minute just ended only when the swarm is quiet or in
// bridge mode, bad answers, and Term while a post waits.
#include "qmx_net/src/mrc/mrc_cloud_client.h"

#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/os/codec/encoding.h"
#include "qmx_net/src/mrc/mrc_batch_buffer.h"
#include "qmx_net/src/mrc/mrc_cloud_batch.h"
#include "tests/qmx_net/src/mrc/cloud_service_fake.h"
#include "tests/qmx_net/src/mrc/relay_messages.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

namespace
{
using namespace jxq;
using mrc_test::FakeMsgChunkService;
using mrc_test::MakeMessage;
using mrc_test::PassClock;
using mrc_test::RecordingHost;

// The 20 bytes all differ, so an address that gets reversed, shifted or cut does not pass for the
// right one.
const DhtAddress SWARM = {{0x5A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0xEE}};

std::string Text(const mrc_test::RelayMessage& m)
{
    return std::string(reinterpret_cast<const char*>(m.bytes.data()), m.bytes.size());
}

// The time is the same in each message, so the serial is what tells two of them apart.
mrc_test::RelayMessage Message(uint64_t serial) { return MakeMessage({.time_ms = 1000, .serial = serial}); }

// Two digits a byte; the string is sized first because the encoder writes into the buffer it is
// given.
std::string Hex(const void* p, size_t n)
{
    std::string out(2 * n, '0');
    os::Base16Encode(out.data(), p, n);
    return out;
}

std::string Base64(const std::string& bytes)
{
    std::string out(os::Base64EncodeLength(bytes.size()), '\0');
    os::Base64Encode(out.data(), bytes.data(), bytes.size());
    return out;
}

TEST(MrcSwarmMessage, MetaTokenAndFileName)
{
    const mrc_test::RelayMessage m = Message(1);
    const uint64_t id = m.Id();
    MrcCloudSettings settings;
    const MrcSwarmMessage made(SWARM, Text(m), settings);
    ASSERT_FALSE(made.IsEmpty());

    // The token is the SHA-256 of the swarm's 20 bytes, the id's 8 bytes as they lie in memory,
    // the message and the 4 salt bytes, in that order. Computing it here by hand pins the order,
    // which the other end has to share to arrive at the same token.
    std::string hashed = std::string(reinterpret_cast<const char*>(SWARM.Bytes), 20) +
                         std::string(reinterpret_cast<const char*>(&id), 8) + Text(m) +
                         std::string(reinterpret_cast<const char*>(settings.token_salt), 4);
    uint8_t token[32];
    ASSERT_TRUE(ext::ipp::Sha256(hashed.data(), hashed.size(), token));
    const std::string swarm_hex = Hex(SWARM.Bytes, 20), id_hex = Hex(&id, 8);
    // The quotes inside the meta are written with a backslash in front. The upload test finds this
    // same text as the name of a posted part, where bare quotes would end the quoted name early.
    EXPECT_EQ(made.GetMeta(), "{\\\"hash\\\":\\\"" + id_hex + "\\\",\\\"swarm\\\":\\\"" + swarm_hex +
                                  "\\\",\\\"token\\\":\\\"" + Hex(token, 32) + "\\\"}");
    // 40 digits of swarm, an underscore and 16 digits of id. The salt plays no part in it, so a
    // file written under one salt is found again under another.
    EXPECT_EQ(made.GetFileName(), swarm_hex + "_" + id_hex);
    EXPECT_EQ(made.GetData(), Text(m));

    MrcCloudSettings other;
    other.token_salt[3] ^= 1;
    const MrcSwarmMessage salted(SWARM, Text(m), other);
    EXPECT_NE(salted.GetMeta(), made.GetMeta()) << "the salt is part of the token";
    EXPECT_EQ(salted.GetFileName(), made.GetFileName());

    // Nothing, one byte short and one byte long: a message must fill its bytes exactly, or the
    // object stays empty.
    for(const std::string& bad : {std::string(), Text(m).substr(0, Text(m).size() - 1), Text(m) + "x"})
        EXPECT_TRUE(MrcSwarmMessage(SWARM, bad, settings).IsEmpty()) << bad.size();

    // The swarm is read from the start of the name, so the swarm's digits alone are enough to load
    // the file, even without an id. A name without them, or contents that are no message, give
    // null.
    EXPECT_NE(MrcSwarmMessage::FromFile(made.GetFileName(), Text(m), settings), nullptr);
    EXPECT_NE(MrcSwarmMessage::FromFile(swarm_hex, Text(m), settings), nullptr);
    EXPECT_EQ(MrcSwarmMessage::FromFile("notes.txt", Text(m), settings), nullptr);
    EXPECT_EQ(MrcSwarmMessage::FromFile(made.GetFileName(), "junk", settings), nullptr);
}

TEST(MrcBatchBuffer, NewestFirstAndAFailedBatchFirstAgain)
{
    ConcurrentUnorderedBatchBuffer<int> buffer;
    for(int i = 0; i < 25; i++)
        buffer.stash(std::make_unique<int>(i));
    // A null pointer must be dropped on the way in; were it stored, it would sit on top and the
    // lambda below would dereference it.
    buffer.stash(std::unique_ptr<int>());
    auto values = [](const ConcurrentUnorderedBatchBuffer<int>::Batch& b)
    {
        std::vector<int> v;
        for(const auto& p : b)
            v.push_back(*p);
        return v;
    };
    // The ten newest come out, but oldest first within the batch: 15 to 24, not 24 to 15.
    auto first = buffer.fetch(10);
    EXPECT_EQ(values(first), (std::vector<int>{15, 16, 17, 18, 19, 20, 21, 22, 23, 24}));
    // Putting a whole batch back places it on top in its old order, so a retry fetches the very
    // same ten before the older ones.
    buffer.stash(std::move(first));
    EXPECT_EQ(values(buffer.fetch(10)), (std::vector<int>{15, 16, 17, 18, 19, 20, 21, 22, 23, 24}));
    EXPECT_EQ(values(buffer.fetch(10)), (std::vector<int>{5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(values(buffer.fetch(10)), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(buffer.fetch(10).empty());
}

TEST(MrcCloudBatch, AnswersAndWhatTheyHandOn)
{
    const std::string one = Base64(Text(Message(1))), two = Base64(Text(Message(2)));
    const std::string hex = Hex(SWARM.Bytes, 20);
    // A sound element carrying one message. Placed before and after a broken one, it shows whether
    // reading went on or stopped there.
    const std::string element = R"({"swarm":")" + hex + R"(","data":[")" + one + R"("]})";
    struct Case
    {
        const char* what;
        std::string answer;
        bool whole;
        size_t handed;
    };
    // Two kinds of damage are told apart. Bad Base64, a cut message or an unreadable address loses
    // just that item, and the answer still counts as whole. A wrong structure ends the reading and
    // gives false, but what was handed on before it stays handed on: with a sound element on both
    // sides of one lacking its swarm, the count is 1.
    const Case cases[] = {
        {"empty array", "[]", true, 0},
        {"an object", "{}", false, 0},
        {"not JSON", "[", false, 0},
        {"two messages", R"([{"swarm":")" + hex + R"(","data":[")" + one + R"(",")" + two + R"("]}])", true,
         2},
        {"bad Base64 dropped alone", R"([{"swarm":")" + hex + R"(","data":["*!*",")" + one + R"("]}])", true,
         1},
        {"a cut message dropped", R"([{"swarm":")" + hex + R"(","data":[")" + one.substr(0, 40) + R"("]}])",
         true, 0},
        {"an address that does not parse",
         R"([{"swarm":"nowhere","data":[")" + one + R"("]},)" + element + "]", true, 1},
        {"no swarm: the rest abandoned", "[" + element + R"(,{"data":[]},)" + element + "]", false, 1},
        {"data not an array", "[" + element + R"(,{"swarm":")" + hex + R"(","data":"x"}])", false, 1},
        {"a number among the data", R"([{"swarm":")" + hex + R"(","data":[1]}])", false, 0},
        {"an element not an object", "[" + element + ",7]", false, 1},
    };
    for(const Case& c : cases)
    {
        size_t handed = 0;
        const bool whole = MrcCloudBatch::HandOn(c.answer,
                                                 [&](const DhtAddress& swarm, std::string_view message)
                                                 {
                                                     EXPECT_EQ(swarm, SWARM);
                                                     // The counter also picks the expected message: the
                                                     // first call must bring message 1 and the second
                                                     // message 2, so order is checked as well as number.
                                                     EXPECT_EQ(message, Text(Message(handed ? 2 : 1)));
                                                     handed++;
                                                 });
        EXPECT_EQ(whole, c.whole) << c.what;
        EXPECT_EQ(handed, c.handed) << c.what;
    }
}

// A client pointed at the fake service, in a cache folder, stepped by the pass clock.
struct CloudFixture
{
    // The order of declaration matters. The client holds references to the clock and the host, so
    // it comes after them and is destroyed first, while they, the service and the cache folder
    // still exist.
    FakeMsgChunkService service;
    PassClock clock;
    RecordingHost host{clock};
    testing_support::TempFolder cache;
    MrcMessageCloudClient client{clock, host};
    std::string dir = cache / "mrc.unconfirmed";

    // Done in the body, when the service is already constructed and its port can be asked for.
    CloudFixture() { host.PointAt(service.Port()); }
    size_t Files() const
    {
        // The folder may not have been made yet, and iterating over a missing one would throw; no
        // folder counts as no files.
        if(!std::filesystem::exists(dir))
            return 0;
        size_t n = 0;
        for(const auto& e : std::filesystem::directory_iterator(dir))
            n += e.is_regular_file();
        return n;
    }
    void Enqueue(const mrc_test::RelayMessage& m)
    {
        client.Enqueue(SWARM, m.bytes.data(), uint32_t(m.bytes.size()));
    }
};

std::vector<std::string> Contents(const std::vector<FakeMsgChunkService::Part>& parts)
{
    std::vector<std::string> out;
    for(const auto& p : parts)
        out.push_back(p.content);
    return out;
}

TEST(MrcCloudClient, PostsTenNewestFirstAndKeepsAFailedBatch)
{
    CloudFixture f;
    f.client.Init();
    // With the switch off the message is dropped and not held for later: its serial, 100, does not
    // turn up in any of the posts below.
    f.Enqueue(Message(100));
    EXPECT_EQ(f.client.GetQueuedCount(), 0u) << "the upload switch is off";
    f.client.upload_switch = true;
    // This one stays in the queue without a file, because the folder is unknown so far and SetDir
    // does not write it afterwards. That is why the queue holds 25 and the folder 24 from here on.
    f.Enqueue(Message(101));
    EXPECT_EQ(f.client.GetQueuedCount(), 1u) << "before SetDir: queued, not written";
    f.client.SetDir(f.cache.path);
    EXPECT_EQ(f.Files(), 0u);
    std::vector<mrc_test::RelayMessage> m;
    for(uint64_t i = 0; i < 24; i++)
        m.push_back(Message(i)), f.Enqueue(m.back());
    EXPECT_EQ(f.Files(), 24u);
    const std::string junk = "junk";
    // Bytes that do not form a message are neither queued nor written.
    f.client.Enqueue(SWARM, reinterpret_cast<const uint8_t*>(junk.data()), 4);
    EXPECT_EQ(f.client.GetQueuedCount(), 25u);

    // A half-open range: texts(14, 24) is m[14] to m[23], the ten newest.
    auto texts = [&](size_t from, size_t to)
    {
        std::vector<std::string> t;
        for(size_t i = from; i < to; i++)
            t.push_back(Text(m[i]));
        return t;
    };
    // A failed post must lose nothing: the batch returns to the queue, and no file is removed
    // before the service has accepted its message.
    f.service.SetMode(FakeMsgChunkService::Mode::FAIL);
    f.clock.Pass();
    ASSERT_EQ(f.service.Posts().size(), 1u);
    EXPECT_EQ(Contents(f.service.Posts()[0]), texts(14, 24));
    EXPECT_EQ(f.Files(), 24u);
    EXPECT_EQ(f.client.GetQueuedCount(), 25u);

    f.service.SetMode(FakeMsgChunkService::Mode::OK);
    f.clock.Pass();
    ASSERT_EQ(f.service.Posts().size(), 2u);
    EXPECT_EQ(Contents(f.service.Posts()[1]), texts(14, 24)) << "the failed batch first again";
    const auto posts = f.service.Posts();
    for(const auto& part : posts[1])
        EXPECT_EQ(part.filename, "filename");
    // The first part is the oldest of the batch, m[14], and its name is the meta text that carries
    // the hash, swarm and token.
    EXPECT_EQ(f.service.Posts()[1][0].name, MrcSwarmMessage(SWARM, Text(m[14]), {}).GetMeta());
    // 24 files less the 10 just accepted.
    EXPECT_EQ(f.Files(), 14u);
    f.clock.Pass();
    EXPECT_EQ(Contents(f.service.Posts()[2]), texts(4, 14));
    f.clock.Pass();
    std::vector<std::string> last = texts(0, 4);
    // Message 101 was queued before the others, so it comes out in the last batch and stands first
    // there. That batch has five parts but removes just four files.
    last.insert(last.begin(), Text(Message(101)));
    EXPECT_EQ(Contents(f.service.Posts()[3]), last);
    EXPECT_EQ(f.Files(), 0u);
    f.clock.Pass();
    EXPECT_EQ(f.service.Posts().size(), 4u) << "nothing left to post";
}

TEST(MrcCloudClient, FilesAreReloadedAndExpireAfterTwoDays)
{
    CloudFixture f;
    std::filesystem::create_directories(f.dir);
    const int64_t now_s = f.clock.WallMs() / 1000;
    // Writes a file and then sets its age. The stream is a temporary, closed before utime runs; a
    // later flush would set the modification time back to now.
    auto put = [&](const std::string& name, const std::string& bytes, int64_t age_s)
    {
        const std::string path = f.dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        utimbuf times{time_t(now_s - age_s), time_t(now_s - age_s)};
        utime(path.c_str(), &times);
        return path;
    };
    const mrc_test::RelayMessage fresh = Message(7), old = Message(8);
    const std::string fresh_name = MrcSwarmMessage(SWARM, Text(fresh), {}).GetFileName();
    const std::string old_name = MrcSwarmMessage(SWARM, Text(old), {}).GetFileName();
    put(fresh_name, Text(fresh), 3600);
    // 49 hours is just past the two-day limit of 48, while 3600 seconds is well inside it.
    put(old_name, Text(old), 49 * 3600);
    put("unnamed-and-old", Text(fresh), 49 * 3600);
    put("unnamed-and-new", Text(fresh), 3600);
    put(".hidden", Text(fresh), 49 * 3600);
    // A folder whose name would pass as a swarm must be passed over and not opened as a message.
    std::filesystem::create_directories(f.dir + "/" + Hex(SWARM.Bytes, 20));

    f.client.SetDir(f.cache.path);
    // Expiry removes the file, not the message: the old one is read into the queue first, so it
    // still gets its upload, but it would not survive another restart.
    EXPECT_EQ(f.client.GetQueuedCount(), 2u);
    EXPECT_TRUE(std::filesystem::exists(f.dir + "/" + fresh_name));
    EXPECT_FALSE(std::filesystem::exists(f.dir + "/" + old_name)) << "loaded, but its file expired";
    EXPECT_FALSE(std::filesystem::exists(f.dir + "/unnamed-and-old"));
    EXPECT_TRUE(std::filesystem::exists(f.dir + "/unnamed-and-new"));
    // Names that begin with a dot are left alone, however old they are.
    EXPECT_TRUE(std::filesystem::exists(f.dir + "/.hidden"));

    f.client.upload_switch = true;
    f.client.Init();
    f.clock.Pass();
    ASSERT_EQ(f.service.Posts().size(), 1u);
    std::vector<std::string> posted = Contents(f.service.Posts()[0]);
    // The order in which a directory lists its files is not fixed, so both sides are sorted before
    // comparing.
    std::sort(posted.begin(), posted.end());
    std::vector<std::string> expected = {Text(fresh), Text(old)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(posted, expected);
    EXPECT_FALSE(std::filesystem::exists(f.dir + "/" + fresh_name));
    // Posting clears away the files of the posted messages; a file that could not be read as one
    // waits for its age limit.
    EXPECT_TRUE(std::filesystem::exists(f.dir + "/unnamed-and-new"));
}

TEST(MrcCloudClient, FetchesTheMinuteJustEndedOnlyWhenQuietOrInBridgeMode)
{
    CloudFixture f;
    const int64_t minute = 28'333'333LL * 60000; // a whole minute
    // The current minute is still running, so the one to ask for is the minute before it, which
    // starts at `minute`.
    f.clock.wall = minute + 60000 + 5000;        // five seconds into the next one
    // The service is asked by the minute's start in milliseconds, written as a decimal number.
    const std::string m = std::to_string(minute);
    f.service.SetBatch(minute, R"([{"swarm":")" + Hex(SWARM.Bytes, 20) + R"(","data":[")" +
                                   Base64(Text(Message(3))) + R"("]}])");
    f.client.Init();

    f.clock.Pass();
    EXPECT_TRUE(f.service.Gets().empty()) << "the download switch is off";
    f.client.download_switch = true;
    f.host.last_push = minute - 30000; // a push 30 s before the minute began: busy
    f.clock.Pass();
    EXPECT_TRUE(f.service.Gets().empty());
    // Same clock and same recent push as in the pass before; the bridge flag alone makes the fetch
    // happen.
    f.host.bridge = true;
    f.clock.Pass();
    ASSERT_EQ(f.service.Gets(), std::vector<std::string>{m});
    ASSERT_EQ(f.host.Got().size(), 1u);
    EXPECT_EQ(f.host.Got()[0].swarm, SWARM);
    EXPECT_EQ(f.host.Got()[0].bytes, Text(Message(3)));
    EXPECT_EQ(f.client.GetLastFetchedMinute(), minute);
    f.clock.Pass();
    EXPECT_EQ(f.service.Gets().size(), 1u) << "a minute is fetched once";

    // The next minute: quiet since before it began, so fetched without the bridge flag; an
    // answer that is no array leaves it unfetched, tried again 10 s later.
    f.host.bridge = false;
    // One second after the second minute has ended. The push was set to 30 s before the first
    // minute, which is 90 s before this one, and that counts as quiet.
    f.clock.wall = minute + 2 * 60000 + 1000;
    f.service.SetBatch(minute + 60000, "{}");
    f.clock.Pass();
    EXPECT_EQ(f.service.Gets().size(), 2u);
    EXPECT_EQ(f.client.GetLastFetchedMinute(), minute);
    // An empty array is a whole answer, so the minute counts as fetched although it brought no
    // message.
    f.service.SetBatch(minute + 60000, "[]");
    f.clock.Pass();
    EXPECT_EQ(f.service.Gets().size(), 3u);
    EXPECT_EQ(f.client.GetLastFetchedMinute(), minute + 60000);
    // A minute the service does not answer (404) stays unfetched too.
    f.clock.wall = minute + 3 * 60000;
    // The clock stands exactly on the boundary, so the minute that has just ended is a third one,
    // for which no batch was set.
    f.clock.Pass();
    EXPECT_EQ(f.client.GetLastFetchedMinute(), minute + 60000);
    EXPECT_EQ(f.host.Got().size(), 1u);
}

TEST(MrcCloudClient, TermWaitsForThePostUnderWay)
{
    CloudFixture f;
    // The service and the thread below number their events from this one counter, so comparing the
    // two numbers gives the order without relying on a clock.
    std::atomic<int> sequence{0};
    f.service.sequence = &sequence;
    f.service.SetMode(FakeMsgChunkService::Mode::STALL);
    f.client.upload_switch = true;
    f.client.SetDir(f.cache.path);
    f.Enqueue(Message(5));
    f.client.Init();
    // Lets the worker go without waiting for its pass to end; the post is about to stall, so
    // waiting here would block the test.
    f.clock.Release();
    // Term must start with a post already under way; without this wait it could return before the
    // worker had sent anything.
    f.service.WaitForStalledPost();
    std::atomic<int> returned_at{0};
    // Term blocks until the post is answered, and the answer is released from this thread, so Term
    // needs a thread of its own.
    std::thread term(
        [&]
        {
            f.client.Term();
            returned_at = ++sequence;
        });
    f.service.Unstall();
    term.join();
    // Still 0 would mean that the post was not answered at all, and the comparison below would
    // then hold for no reason.
    EXPECT_GT(f.service.answered_at.load(), 0);
    EXPECT_LT(f.service.answered_at.load(), returned_at.load());
    // Term waits not just for the answer but for its handling too, since removing the file comes
    // after the answer.
    EXPECT_EQ(f.Files(), 0u) << "the post succeeded, and its file went";
}
} // namespace
