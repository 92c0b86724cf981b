// The cloud client's two stores: the upload store's replay and count, which delete what does not
// read back as a task, and the history's records with the delays they give.
#include "qmx_net/src/gdp/gdp_cloud_history.h"
#include "qmx_net/src/gdp/gdp_cloud_upload_store.h"
#include "qmx_net/src/storage/in_memory_storage_factory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using jxq::CloudAccessRecord;
using jxq::CloudHistory;
using jxq::CloudPreTask;
using jxq::CloudPreTaskPtr;
using jxq::CloudUploadStore;
using jxq::GdpHint;
using jxq::GdpOptions;
using jxq::HashValue;
using jxq::itfc::KVStoreKey;

// Counts up from first, so the 32 bytes are never all zero and different starts give different
// keys.
HashValue Filled(uint8_t first)
{
    HashValue h{};
    for(uint32_t i = 0; i < HashValue::LEN; ++i)
        h.Bytes[i] = uint8_t(first + i);
    return h;
}

// The factory makes both stores as a pair, and a test needs one of them. It hands that one to the
// class under test with Reset and releases the other itself; the destructor releases the factory
// alone. An object that uses a store must be declared after this one, so that it is destroyed
// first.
struct Stores
{
    jxq::itfc::StorageFactory* factory = jxq::AllocateMemoryStorageFactory();
    jxq::itfc::GdpStorage pair = factory->CreateGdpStorage();
    ~Stores() { factory->Release(); }
};

TEST(CloudUploadStore, ReplayAndCountDeleteWhatDoesNotReadBack)
{
    Stores s;
    // Kept beside the wrapper to plant entries that Record would not write, and to look at keys
    // that are not 32 bytes long.
    jxq::itfc::KVStore* raw = s.pair.CloudUpload;
    CloudUploadStore store;
    store.Reset(raw);
    s.pair.CloudHistory->Release();

    const HashValue a = Filled(1), b = Filled(2);
    CloudPreTaskPtr post_a = CloudPreTask::Make(a, GdpHint{0}, GdpOptions{}, {}, jxq::HvPostMeta(a));
    CloudPreTaskPtr post_b = CloudPreTask::Make(b, GdpHint{0}, GdpOptions{}, {}, jxq::HvPostMeta(b));
    store.Record(*post_a);
    store.Record(*post_b);

    std::string good = post_a->ToJson();
    std::string six_digit_hint = good;
    // 17 is the length of the hint member with its eight digits. The member stays in place with
    // two digits fewer, so the text is still JSON and fails on the length of the hint.
    six_digit_hint.replace(six_digit_hint.find(R"("hint":"00000000")"), 17, R"("hint":"000000")");
    std::string no_url = good;
    // 19 counts the member and its comma, so the rest is still valid JSON and the missing member
    // is the one thing wrong.
    no_url.replace(no_url.find(R"("specified_url":"",)"), 19, "");
    const HashValue c = Filled(3), d = Filled(4), e = Filled(5);
    // The value is a good task, so this entry can be refused for the length of its key alone.
    raw->Set(KVStoreKey(a.Bytes, 31), good); // 31-byte key
    raw->Set(KVStoreKey::Of(c), "not json");
    raw->Set(KVStoreKey::Of(d), six_digit_hint);
    raw->Set(KVStoreKey::Of(e), no_url);

    // Six entries are stored and two count. The callback does nothing: the walk itself deletes the
    // other four, so even a caller that just wants the number changes the store.
    EXPECT_EQ(store.ForEachValid([](CloudPreTaskPtr) {}), 2u);
    for(const HashValue* gone : {&c, &d, &e})
        EXPECT_FALSE(store.Has(*gone));
    std::string buffer;
    // Has takes a full hash and cannot ask for a 31-byte key, so the check goes to the store
    // directly.
    EXPECT_TRUE(raw->Get(KVStoreKey(a.Bytes, 31), buffer).IsEmpty());

    std::vector<std::string> replayed;
    // A second walk still finds both good tasks, so the first neither used them up nor removed
    // them.
    EXPECT_EQ(store.ForEachValid([&](CloudPreTaskPtr t) { replayed.push_back(t->unique_key()); }), 2u);
    EXPECT_EQ(replayed, (std::vector<std::string>{post_a->unique_key(), post_b->unique_key()}));

    store.Confirm(a);
    EXPECT_FALSE(store.Has(a));
    EXPECT_NE(store.Load(b), nullptr);
    // "{}" is valid JSON without the members of a task. Load gives null for it and deletes the
    // entry, just as the walk does.
    raw->Set(KVStoreKey::Of(b), "{}");
    EXPECT_EQ(store.Load(b), nullptr);
    EXPECT_FALSE(store.Has(b));

    store.Reset(nullptr);
    EXPECT_FALSE(store.IsOpen());
    store.Record(*post_a); // nothing to write to, nothing breaks
    EXPECT_EQ(store.ForEachValid([](CloudPreTaskPtr) {}), 0u);
}

// The two times take bytes 0 to 7 and 8 to 15, the status starts at 16 and the failures at 18; 24
// bytes in all. Records outlive the process that wrote them if the store does, so a change of this
// layout makes old ones unreadable or wrong.
TEST(CloudAccessRecord, LayoutIsLittleEndian)
{
    // Each value shows its byte order or sign: the first time ends in 08, which must come first,
    // and -2 is FE followed by seven FF.
    const CloudAccessRecord r{0x0102030405060708, -2, 0x1234, 7};
    const std::string bytes = r.Encode();
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(uint8_t(bytes[0]), 0x08);
    EXPECT_EQ(uint8_t(bytes[7]), 0x01);
    EXPECT_EQ(uint8_t(bytes[8]), 0xFE);
    EXPECT_EQ(uint8_t(bytes[15]), 0xFF);
    EXPECT_EQ(uint8_t(bytes[16]), 0x34);
    EXPECT_EQ(uint8_t(bytes[18]), 7);
    EXPECT_EQ(bytes.substr(20), std::string(4, '\0'));
    auto back = CloudAccessRecord::Decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->first_ms, r.first_ms);
    EXPECT_EQ(back->latest_ms, r.latest_ms);
    EXPECT_EQ(back->status, r.status);
    EXPECT_EQ(back->failures_in_row, r.failures_in_row);
    // The size has to be exactly 24: 23 and 25 bytes are both refused, not padded or cut.
    EXPECT_FALSE(CloudAccessRecord::Decode(bytes.substr(1)));
    EXPECT_FALSE(CloudAccessRecord::Decode(bytes + "x"));
}

// s is declared before history, so history is destroyed while the factory still exists.
class CloudHistoryTest : public ::testing::Test
{
protected:
    Stores s;
    CloudHistory history;
    const HashValue hash = Filled(9);
    // The times are passed in as arguments, so the tests need no clock and can place a record at
    // an exact distance from this moment.
    static constexpr int64_t NOW = 1'700'000'000'000;

    void SetUp() override
    {
        history.Reset(s.pair.CloudHistory);
        s.pair.CloudUpload->Release();
    }
    // Writes the record past CloudHistory, which would set the times and failures by its own
    // rules. The ages are milliseconds before NOW; a negative one lies in the future.
    void Put(int64_t first_ago, int64_t latest_ago, uint16_t status)
    {
        s.pair.CloudHistory->Set(KVStoreKey::Of(hash),
                                 CloudAccessRecord{NOW - first_ago, NOW - latest_ago, status, 1}.Encode());
    }
};

TEST_F(CloudHistoryTest, Delays)
{
    // With no record, a low priority waits 2 seconds and the highest does not wait.
    EXPECT_EQ(history.CalculatePendingDuration(hash, 0, 10, NOW), 2000); // never fetched
    EXPECT_EQ(history.CalculatePendingDuration(hash, 0, 255, NOW), 0);

    // want is in milliseconds: 0 means at once, and -1 means no fetch is due, both when the
    // retries have ended and when the 12 hours still run. After a failure the wait is 6000 doubled
    // for each further one, 6000 * 2 * 2 = 24000 for the third, and stays at 48000 from the fourth
    // on. Zero failures leads to the priority rule instead, where 85 is the first value that need
    // not wait.
    struct Case
    {
        int64_t first_ago, latest_ago;
        uint16_t status;
        // This is the count the caller passes in, not the one in the record, which Put always sets
        // to 1.
        uint32_t failures;
        uint8_t priority;
        int64_t want;
    } cases[] = {
        {10000, 10000, 200, 0, 50, 20000}, // the rest of 30 s after a success
        {90000, 90000, 200, 3, 50, 0},
        {10000, -60000, 200, 0, 50, 30000}, // a clock gone back waits no more than 30 s
        {60000, 60000, 500, 1, 50, 6000},
        {60000, 60000, 500, 2, 50, 12000},
        {60000, 60000, 500, 3, 50, 24000},
        {60000, 60000, 500, 4, 50, 48000},
        {60000, 60000, 500, 9, 50, 48000},
        {1800001, 1000, 500, 1, 50, -1}, // retries end 30 minutes after the first result
        {1800001, 1000, 404, 1, 200, -1},
        {3600000, 3600000, 500, 0, 50, -1}, // failed an hour ago: low priority waits 12 hours
        {3600000, 3600000, 500, 0, 84, -1},
        {3600000, 3600000, 500, 0, 85, 0},
        {43200001, 43200001, 500, 0, 50, 0},
        {43200001, 43200000, 500, 0, 50, 0},
        {43200001, 43199999, 500, 0, 50, -1},
    };
    for(const Case& c : cases)
    {
        Put(c.first_ago, c.latest_ago, c.status);
        EXPECT_EQ(history.CalculatePendingDuration(hash, c.failures, c.priority, NOW), c.want)
            << c.status << " failures " << c.failures << " priority " << int(c.priority) << " first "
            << c.first_ago;
    }

    // A record that does not decode counts as never fetched, so the answer is 2000 again despite
    // the two failures passed in. Asking also deletes it.
    s.pair.CloudHistory->Set(KVStoreKey::Of(hash), "short");
    EXPECT_EQ(history.CalculatePendingDuration(hash, 2, 10, NOW), 2000);
    std::string buffer;
    EXPECT_TRUE(s.pair.CloudHistory->Get(KVStoreKey::Of(hash), buffer).IsEmpty());
}

TEST_F(CloudHistoryTest, Recording)
{
    history.RecordAccessResult(hash, true, 0, NOW); // no HTTP result: nothing
    EXPECT_FALSE(history.Read(hash));

    history.RecordAccessResult(hash, false, 503, NOW);
    auto r = history.Read(hash);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first_ms, NOW);
    EXPECT_EQ(r->latest_ms, NOW);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->failures_in_row, 1);

    // A second failure moves the latest time and raises the count, but keeps the first time, from
    // which the 30 minutes of retries are measured. The call after it has status 0 and leaves no
    // trace: latest stays at NOW + 5 and the count at 2, not 3.
    history.RecordAccessResult(hash, false, 404, NOW + 5);
    history.RecordAccessResult(hash, true, 0, NOW + 6);
    r = history.Read(hash);
    EXPECT_EQ(r->first_ms, NOW);
    EXPECT_EQ(r->latest_ms, NOW + 5);
    EXPECT_EQ(r->failures_in_row, 2);

    // A success sets the failures back to 0 but keeps the first time.
    history.RecordAccessResult(hash, false, 200, NOW + 9);
    r = history.Read(hash);
    EXPECT_EQ(r->first_ms, NOW);
    EXPECT_EQ(r->latest_ms, NOW + 9);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->failures_in_row, 0);

    // A first record starts at 0 failures after a success, where the 503 above started at 1.
    const HashValue fresh = Filled(40);
    history.RecordAccessResult(fresh, false, 200, NOW);
    EXPECT_EQ(history.Read(fresh)->failures_in_row, 0);

    history.Reset(nullptr);
    history.RecordAccessResult(hash, false, 500, NOW); // after the stores are gone: skipped
    // Without a store the hash counts as never fetched, hence the 2 seconds for a low priority.
    EXPECT_EQ(history.CalculatePendingDuration(hash, 1, 10, NOW), 2000);
}
} // namespace
