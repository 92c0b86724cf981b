/*
 * Checks how a long value is cut into pages, stored as separate entries and joined again. An entry
 * holds the value's total length in four bytes, low byte first, followed by at most 262144 bytes
 * of the value. Page 0 lies under the plain key, later pages under the key plus a two-byte page
 * number. The tests store values through the paged calls, then inspect, replace or delete single
 * entries through the plain ones, so a change to the layout shows up here at once.
 */
#include "Nubo/core/ext/rocksdb/rocks_paged.h"

#include <gtest/gtest.h>

#include "Nubo/core/ext/rocksdb/rocks_storage.h"
#include "tests/support/temp_folder.h"

#include <array>

using testing_support::TempFolder;

namespace
{
// The share of the value in one full page, without the four header bytes.
constexpr uint32_t PAGE = 262144;
using Key32 = std::array<uint8_t, 32>;
using Paged = ext::RocksDBPaged<Key32>;

Key32 MakeKey(uint8_t fill)
{
    Key32 k;
    k.fill(fill);
    return k;
}

std::string Pattern(size_t len)
{
    std::string s(len, '\0');
    // The second term makes pages differ. i * 7 alone repeats every 256 bytes, so each page would
    // look the same and swapped pages would go unnoticed; with i / 251 added, page 0 starts with 0
    // and page 1 with 1044 mod 256 = 20.
    for(size_t i = 0; i < len; i++)
        s[i] = char(i * 7 + i / 251);
    return s;
}

std::string StoredKey(const Key32& key, int page)
{
    std::string k(reinterpret_cast<const char*>(key.data()), 32);
    // The high byte comes first, so RocksDB's byte order is also page order: page 1 adds 0, 1 and
    // page 258 adds 1, 2. The plain key is a prefix of the others and sorts before them.
    if(page)
        k += std::string{char(page >> 8), char(page & 0xFF)};
    return k;
}

class RocksPagedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(stg.Open((tmp / "paged").c_str()));
        auto holder = stg.Get("values", true);
        // Built here and not as a plain member, because it needs a handle that exists only once
        // the store is open.
        db = std::make_unique<Paged>(holder);
        ASSERT_FALSE(db->IsEmpty());
    }

    // Every stored entry as key -> value, in key order.
    std::vector<std::pair<std::string, std::string>> Entries()
    {
        std::vector<std::pair<std::string, std::string>> all;
        std::unique_ptr<rocksdb::Iterator> it(db->NewIterator());
        for(it->SeekToFirst(); it->Valid(); it->Next())
            all.emplace_back(it->key().ToString(), it->value().ToString());
        return all;
    }

    // Loads in both forms, page 0 first then the rest, and in one step, which must agree.
    bool Load(const Key32& key, std::string& out)
    {
        // The one-step string starts with old text, which a successful load has to replace
        // completely.
        std::string page0, in_one_step = "left from before";
        const auto* first = db->GetPaged(key, 0, page0);
        bool loaded = first != nullptr;
        if(loaded)
        {
            // Room as a caller makes it: for the length in a whole header.
            out.assign(page0.size() >= sizeof(*first) ? first->GetTotalLength() : 0, '\0');
            // This form writes through a bare pointer and cannot enlarge the string, so the room
            // must have been made beforehand.
            loaded = db->LoadAllPages(key, page0, out.data());
        }
        // Both forms must agree on success or failure; the contents are compared only after a
        // success.
        EXPECT_EQ(db->LoadAllPages(key, in_one_step), loaded);
        EXPECT_TRUE(!loaded || in_one_step == out) << "the one-step load differs";
        return loaded;
    }

    TempFolder tmp;
    ext::RocksStorage stg;
    std::unique_ptr<Paged> db;
};
} // namespace

TEST_F(RocksPagedTest, RoundTripWithExactLayout)
{
    // Lengths around the page borders: nothing, exactly one page, one byte more, one byte short of
    // two pages, and exactly two.
    for(uint32_t len : {0u, PAGE, PAGE + 1, 2 * PAGE - 1, 2 * PAGE})
    {
        Key32 key = MakeKey(uint8_t(len % 251));
        std::string value = Pattern(len);
        ASSERT_TRUE(db->SetPaged(key, value.data(), len, nullptr)) << len;
        auto entries = Entries();
        // Rounds up: 262145 bytes need (262145 + 262143) / 262144 = 2 pages. An empty value would
        // come out as 0 but still takes one entry, a header with nothing after it.
        uint32_t pages = len ? (len + PAGE - 1) / PAGE : 1;
        ASSERT_EQ(entries.size(), pages) << len;
        for(uint32_t i = 0; i < pages; i++)
        {
            EXPECT_EQ(entries[i].first, StoredKey(key, int(i)));
            const std::string& stored = entries[i].second;
            // Every page repeats the length of the whole value, not of its own share: 262145 is
            // stored as 1, 0, 4, 0.
            std::string header{char(len), char(len >> 8), char(len >> 16), char(len >> 24)};
            EXPECT_EQ(stored.substr(0, 4), header);
            EXPECT_EQ(stored.substr(4), value.substr(size_t(i) * PAGE, PAGE)) << len << " page " << i;
        }
        std::string loaded;
        ASSERT_TRUE(Load(key, loaded)) << len;
        EXPECT_EQ(loaded, value);
        db->DeleteAllPages(key);
        EXPECT_TRUE(Entries().empty()) << len;
    }
}

TEST_F(RocksPagedTest, LoadFailsOnMissingOrWrongPages)
{
    Key32 key = MakeKey(1), next = MakeKey(2);
    std::string value = Pattern(PAGE + 10), loaded;
    ASSERT_TRUE(db->SetPaged(key, value.data(), uint32_t(value.size())));
    // With page 1 of the first key gone, the next entry in the store belongs to this key and must
    // not be taken for the missing page.
    ASSERT_TRUE(db->SetPaged(next, "x", 1));
    ASSERT_TRUE(db->Delete(ext::SliceValue(StoredKey(key, 1))));
    EXPECT_FALSE(Load(key, loaded));

    // Page 1 exists again, but it carries 5 bytes where the value needs 10, under a header that
    // says 0.
    ASSERT_TRUE(db->Set(ext::SliceValue(StoredKey(key, 1)), std::string(4, '\0') + "short"));
    EXPECT_FALSE(Load(key, loaded));
}

TEST_F(RocksPagedTest, LoadRefusesPageZeroOfWrongLength)
{
    Key32 key = MakeKey(3);
    std::string loaded(100, '\0');
    // The header claims 100 bytes but only 10 follow: nothing is copied from beyond the page.
    std::string page0 = std::string{100, 0, 0, 0} + std::string(10, 'z');
    ASSERT_TRUE(db->Set(ext::SliceValue(StoredKey(key, 0)), page0));
    EXPECT_FALSE(Load(key, loaded));
    // Two bytes are less than a header, so there is no length to read. The explicit 2 keeps the
    // zero byte in the string.
    EXPECT_FALSE(db->LoadAllPages(key, std::string("\1\0", 2), loaded.data()));
}

TEST_F(RocksPagedTest, OverwriteKeepsOldTailPages)
{
    Key32 key = MakeKey(4);
    // 600000 bytes take three pages: two full ones and 75712 bytes.
    std::string big = Pattern(600000), loaded;
    ASSERT_TRUE(db->SetPaged(key, big.data(), uint32_t(big.size())));
    ASSERT_TRUE(db->SetPaged(key, "0123456789", 10));
    ASSERT_TRUE(Load(key, loaded));
    EXPECT_EQ(loaded, "0123456789");
    // Writing 10 bytes replaces page 0 and leaves pages 1 and 2 stored. Loading is not disturbed,
    // since the new header asks for one page.
    EXPECT_EQ(Entries().size(), 3u);
    // Deletion also goes by the length in page 0, now 10, so it removes that page and the two old
    // ones stay.
    db->DeleteAllPages(key);
    auto left = Entries();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].first, StoredKey(key, 1));
    EXPECT_EQ(left[1].first, StoredKey(key, 2));
}

// Each page is read where its newest version lies: in a table file, or in the memtable over a
// flushed version (rewritten, or deleted there), in any mix across the pages of one value.
TEST_F(RocksPagedTest, LoadReadsEachPageWhereItsNewestVersionLies)
{
    Key32 key = MakeKey(5);
    std::string value = Pattern(3 * PAGE), loaded;
    ASSERT_TRUE(db->SetPaged(key, value.data(), uint32_t(value.size())));
    ASSERT_TRUE(db->GetDB()->Flush(rocksdb::FlushOptions(), db->GetCF()).ok());
    ASSERT_TRUE(Load(key, loaded));
    EXPECT_EQ(loaded, value);

    const std::string header{0, 0, 12, 0}; // 3 * 262144, little-endian
    for(int page : {2, 1})
    {
        // Rewritten in the memtable: page 2 alone first (page 1 still read from the file), then both.
        std::string share(PAGE, char('a' + page));
        ASSERT_TRUE(db->Set(ext::SliceValue(StoredKey(key, page)), header + share));
        value.replace(size_t(page) * PAGE, PAGE, share);
        ASSERT_TRUE(Load(key, loaded)) << page;
        // Compared as a bool so that a mismatch does not print two strings of 786432 bytes.
        EXPECT_TRUE(loaded == value) << "page " << page << " rewritten";
    }
    ASSERT_TRUE(db->GetDB()->Flush(rocksdb::FlushOptions(), db->GetCF()).ok());
    // Both versions of page 1 are in table files now; the deletion in the memtable must hide them.
    ASSERT_TRUE(db->Delete(ext::SliceValue(StoredKey(key, 1))));
    EXPECT_FALSE(Load(key, loaded)) << "a page deleted in the memtable over its flushed version";
}

// A load fails alike wherever the pages lie, and leaves the caller's buffer as it was when page 0
// is missing or damaged.
TEST_F(RocksPagedTest, FailedLoadsInEveryFlushState)
{
    const std::string header{16, 0, 8, 0}; // 2 * 262144 + 16, little-endian
    struct Case
    {
        const char* name;
        int page;           // the page replaced
        std::string stored; // its new stored form; empty: deleted
        bool keeps_buffer;  // page 0 is refused before any room is made
    } cases[] = {
        {"page 1 missing", 1, "", false},
        {"page 1 short", 1, header + std::string(PAGE - 1, 's'), false},
        {"page 2 long", 2, header + std::string(17, 'l'), false},
        {"page 0 missing", 0, "", true},
        {"page 0 short of its header's claim", 0, header + "tiny", true},
        {"page 0 without a whole header", 0, std::string{16, 0}, true},
    };
    constexpr size_t CASES = std::size(cases);
    for(bool flushed : {false, true})
    {
        // Keys are filled with 20 to 25 in the first round and 26 to 31 in the second, so the
        // rounds share no entries.
        auto key_of = [&](size_t i) { return MakeKey(uint8_t(20 + i + CASES * flushed)); };
        for(size_t i = 0; i < CASES; i++)
        {
            std::string value = Pattern(2 * PAGE + 16);
            ASSERT_TRUE(db->SetPaged(key_of(i), value.data(), uint32_t(value.size())));
            const std::string page_key = StoredKey(key_of(i), cases[i].page);
            // An empty text stands for deletion, so a case cannot store an empty entry.
            ASSERT_TRUE(cases[i].stored.empty() ? db->Delete(ext::SliceValue(page_key))
                                                : db->Set(ext::SliceValue(page_key), cases[i].stored));
        }
        if(flushed)
        {
            ASSERT_TRUE(db->GetDB()->Flush(rocksdb::FlushOptions(), db->GetCF()).ok());
        }
        for(size_t i = 0; i < CASES; i++)
        {
            SCOPED_TRACE(std::string(cases[i].name) + (flushed ? ", flushed" : ", in the memtable"));
            std::string loaded, buffer = "kept";
            EXPECT_FALSE(Load(key_of(i), loaded));
            // Repeats the one-step load with a buffer the test can see, as Load keeps its own to
            // itself.
            EXPECT_FALSE(db->LoadAllPages(key_of(i), buffer));
            // When a later page is at fault, room may already have been made, so nothing is asked
            // of the buffer then.
            if(cases[i].keeps_buffer)
            {
                EXPECT_EQ(buffer, "kept");
            }
        }
    }
}
