/*
 * Holds the RocksDB and in-memory stores, plain and paged, to one interface, and pins down where
 * they differ. Most tests loop over store kinds, build a fresh store for each and branch on
 * whether it is paged, because plain and paged stores answer different calls. Tests of the RocksDB
 * paged store also go through the raw database, to damage pages or count the entries that the
 * interface hides. The last tests cover the owning wrapper: its fixed-size reads and its single
 * release of the store it holds.
 */
#include "qmx_net/src/storage/kv_store.h"

#include <gtest/gtest.h>

#include "tests/qmx_net/src/storage/storage_fixture.h"
#include "tests/qmx_net/src/storage/stores_under_test.h"

#include <bit>
#include <cstring>
#include <map>
#include <vector>

using namespace storage_testing;
using jxq::itfc::KVStore;

namespace
{
constexpr uint32_t PAGE = KVStore::PAGE_SIZE;

KVStoreKey KeyOf(const jxq::HashValue& h) { return KVStoreKey::Of(h); }

// Every key (and value) an iterator shows, from where it starts to where it stops being valid.
std::vector<std::string> Walk(jxq::itfc::KVStoreIterator* it, bool forwards, bool values = false)
{
    std::vector<std::string> seen;
    for(; it->IsValid(); forwards ? it->Next() : it->Prev())
        seen.push_back(Text(values ? it->GetValue() : it->GetKey()));
    // Walk takes over the iterator it is given, so callers pass First(), Last() or Seek() straight
    // in. An in-memory iterator left unreleased would go on holding its store's lock.
    it->Release();
    return seen;
}

std::string Bytes(const jxq::HashValue& h) { return std::string(reinterpret_cast<const char*>(h.Bytes), 32); }

// Builds page 0 as RocksDB holds it: the length of the whole value in four bytes, lowest first,
// then at most PAGE bytes of data. A 5-byte value gives 05 00 00 00 and its five bytes; one of
// PAGE + 1 bytes has PAGE + 1 in the header but only PAGE bytes after it.
std::string StoredPage0(const std::string& value)
{
    uint32_t n = uint32_t(value.size());
    std::string header{char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
    return header + value.substr(0, PAGE);
}
} // namespace

TEST(KVStores, EachAnswersItsOwnSlotsAndRefusesTheOthers)
{
    const jxq::HashValue key = Hash(7);
    for(StoreKind kind : ALL_KINDS)
    {
        SCOPED_TRACE(testing::Message() << kind);
        StoreUnderTest s(kind);
        std::string buffer = "untouched";
        // 99 is a marker: a failed GetPaged must leave the total as it was, so the value has to be
        // one that no success here would write.
        uint32_t total = 99;
        if(IsPaged(kind))
        {
            EXPECT_EQ(s->GetPagedSize(), PAGE);
            EXPECT_EQ(s->GetPagedKeySize(), 32u);
            ASSERT_TRUE(s->SaveAllPages(KeyOf(key), "paged"));
            // Plain calls on a paged store must neither store, find nor remove anything. The value
            // saved just before is still there afterwards, which shows that the refused Delete did
            // not touch it.
            EXPECT_FALSE(s->Set(KeyOf(key), "plain"));
            EXPECT_TRUE(s->Get(KeyOf(key), buffer).IsEmpty());
            s->Delete(KeyOf(key));
            EXPECT_TRUE(s->Has(KeyOf(key)));
            EXPECT_EQ(Text(s->LoadAllPages(KeyOf(key), buffer)), "paged");
            // A key that is not 32 bytes long names no paged value.
            EXPECT_FALSE(s->SaveAllPages("short", "x"));
            EXPECT_TRUE(s->LoadAllPages("short", buffer).IsEmpty());
        }
        else
        {
            EXPECT_EQ(s->GetPagedSize(), 0u);
            EXPECT_EQ(s->GetPagedKeySize(), 0u);
            ASSERT_TRUE(s->Set(KeyOf(key), "plain"));
            EXPECT_FALSE(s->SaveAllPages(KeyOf(key), "paged"));
            EXPECT_TRUE(s->LoadAllPages(KeyOf(key), buffer).IsEmpty());
            EXPECT_TRUE(s->GetPaged(KeyOf(key), 0, buffer, &total).IsEmpty());
            EXPECT_EQ(total, 99u);
            s->DeleteAllPages(KeyOf(key));
            EXPECT_EQ(Text(s->Get(KeyOf(key), buffer)), "plain");
            ASSERT_TRUE(s->Set(KeyOf(key), "again"));
            EXPECT_EQ(Text(s->Get(KeyOf(key), buffer)), "again");
            s->Delete(KeyOf(key));
            EXPECT_FALSE(s->Has(KeyOf(key)));
        }
    }
}

TEST(KVStores, MissingKeysGiveEmptyRangesAndStoredEmptyValuesDoNot)
{
    for(StoreKind kind : ALL_KINDS)
    {
        SCOPED_TRACE(testing::Message() << kind);
        StoreUnderTest s(kind);
        const jxq::HashValue missing = Hash(1), kept = Hash(2), empty = Hash(3);
        std::string buffer = "old";
        uint32_t total = 99;
        if(IsPaged(kind))
        {
            ASSERT_TRUE(s->SaveAllPages(KeyOf(kept), "kept"));
            ASSERT_TRUE(s->SaveAllPages(KeyOf(empty), ""));
            KVStoreKey none = s->LoadAllPages(KeyOf(missing), buffer);
            // The Data pointer is what tells a missing key from a stored empty value: both have
            // Size 0, but Data is null only for the missing one. A caller that tests the size
            // alone cannot tell them apart.
            EXPECT_EQ(none.Data, nullptr);
            EXPECT_EQ(none.Size, 0u);
            EXPECT_TRUE(s->GetPaged(KeyOf(missing), 0, buffer, &total).IsEmpty());
            EXPECT_EQ(total, 99u);
            s->DeleteAllPages(KeyOf(missing));
            KVStoreKey stored = s->LoadAllPages(KeyOf(empty), buffer);
            EXPECT_NE(stored.Data, nullptr);
            EXPECT_EQ(stored.Size, 0u);
            EXPECT_EQ(Text(s->LoadAllPages(KeyOf(kept), buffer)), "kept");
        }
        else
        {
            ASSERT_TRUE(s->Set("kept", "kept"));
            ASSERT_TRUE(s->Set("empty", ""));
            KVStoreKey none = s->Get("missing", buffer);
            EXPECT_EQ(none.Data, nullptr);
            EXPECT_EQ(none.Size, 0u);
            s->Delete("missing");
            KVStoreKey stored = s->Get("empty", buffer);
            EXPECT_NE(stored.Data, nullptr);
            EXPECT_EQ(stored.Size, 0u);
            EXPECT_EQ(Text(s->Get("kept", buffer)), "kept");
        }
        EXPECT_FALSE(s->Has(IsPaged(kind) ? KeyOf(missing) : KVStoreKey("missing")));
    }
}

TEST(KVStores, SeekLandsOnALowerBoundInRocksDBAndOnTheExactKeyInMemory)
{
    for(StoreKind kind : ALL_KINDS)
    {
        SCOPED_TRACE(testing::Message() << kind);
        StoreUnderTest s(kind);
        std::string low = "k1", high = "k3", between = "k2", after = "k9";
        if(IsPaged(kind))
        {
            low = Bytes(Hash(0x10)), high = Bytes(Hash(0x30)), between = Bytes(Hash(0x20));
            after = Bytes(Hash(0x40));
            ASSERT_TRUE(s->SaveAllPages(low, "low"));
            ASSERT_TRUE(s->SaveAllPages(high, "high"));
        }
        else
        {
            ASSERT_TRUE(s->Set(low, "low"));
            ASSERT_TRUE(s->Set(high, "high"));
        }
        // With k1 and k3 stored, seeking k2 lands on k3 in RocksDB, so the walk shows that one
        // key. The in-memory store has no k2 and gives an iterator that is not valid from the
        // start. Code that must run on both kinds can only rely on seeking keys that exist.
        std::vector<std::string> from_between = Walk(s->Seek(between), true);
        if(IsRocks(kind))
            EXPECT_EQ(from_between, std::vector<std::string>{high});
        else
            EXPECT_TRUE(from_between.empty());
        EXPECT_EQ(Walk(s->Seek(low), true), (std::vector<std::string>{low, high}));
        // Seek also serves as the start of a backward walk: from the highest key, Prev reaches the
        // lower one.
        EXPECT_EQ(Walk(s->Seek(high), false), (std::vector<std::string>{high, low}));
        EXPECT_TRUE(Walk(s->Seek(after), true).empty());
    }
}

TEST(KVStores, PlainStoresIterateBytewiseWithPrefixesFirst)
{
    const std::vector<std::string> inserted = {"b", "a", "ab", "\x80", "\x01", std::string("a\0", 2), "ba"};
    // The order holds only if bytes compare as unsigned: as signed chars, 0x80 would be negative
    // and come first instead of last. The key of 'a' and a zero byte is built with an explicit
    // length, since a C string would end at the zero; it sorts after its prefix "a" and before
    // "ab".
    const std::vector<std::string> ordered = {"\x01", "a", std::string("a\0", 2), "ab", "b", "ba", "\x80"};
    for(StoreKind kind : {StoreKind::ROCKS, StoreKind::MEMORY})
    {
        SCOPED_TRACE(testing::Message() << kind);
        StoreUnderTest s(kind);
        for(const std::string& k : inserted)
            ASSERT_TRUE(s->Set(k, "v:" + k));
        EXPECT_EQ(Walk(s->First(), true), ordered);
        EXPECT_EQ(Walk(s->Last(), false), std::vector<std::string>(ordered.rbegin(), ordered.rend()));
        std::vector<std::string> values = Walk(s->First(), true, true);
        ASSERT_EQ(values.size(), ordered.size());
        for(size_t i = 0; i < ordered.size(); i++)
            EXPECT_EQ(values[i], "v:" + ordered[i]);

        // Stepping off either end leaves the iterator not valid.
        jxq::itfc::KVStoreIterator* it = s->First();
        it->Prev();
        EXPECT_FALSE(it->IsValid());
        it->Release();
        it = s->Last();
        it->Next();
        EXPECT_FALSE(it->IsValid());
        it->Release();
    }
}

// The thread walking an in-memory store may set the value it stands on: the iterator reads it as
// it is now, however long it grew (a RocksDB iterator sees the store as it was when it was made).
TEST(KVStores, AValueSetDuringAWalkIsReadAsTheStoreHoldsIt)
{
    const std::string longer(4096, 'L');
    for(StoreKind kind : {StoreKind::ROCKS, StoreKind::MEMORY})
    {
        SCOPED_TRACE(testing::Message() << kind);
        StoreUnderTest s(kind);
        ASSERT_TRUE(s->Set("a", "short"));
        ASSERT_TRUE(s->Set("b", "other"));
        jxq::itfc::KVStoreIterator* it = s->First();
        ASSERT_TRUE(it->IsValid());
        ASSERT_TRUE(s->Set("a", longer));
        EXPECT_EQ(std::string(it->GetKey().View()), "a");
        EXPECT_EQ(std::string(it->GetValue().View()), IsRocks(kind) ? "short" : longer);
        // The value under the iterator has just grown from 5 to 4096 bytes, and the iterator must
        // still find its way to the next key.
        it->Next();
        ASSERT_TRUE(it->IsValid());
        EXPECT_EQ(std::string(it->GetKey().View()), "b");
        EXPECT_EQ(std::string(it->GetValue().View()), "other");
        it->Next();
        EXPECT_FALSE(it->IsValid());
        it->Release();
    }
}

TEST(KVStores, EmptyStoresHaveNoFirstOrLastEntry)
{
    for(StoreKind kind : ALL_KINDS)
    {
        SCOPED_TRACE(testing::Message() << kind);
        StoreUnderTest s(kind);
        EXPECT_TRUE(Walk(s->First(), true).empty());
        EXPECT_TRUE(Walk(s->Last(), false).empty());
    }
}

// RocksDB orders paged keys byte-wise; the in-memory store as eight host-order 32-bit words. The
// keys are chosen so that the two orders differ.
TEST(KVStores, PagedStoresIterateOneEntryPerValueInTheirKeyOrder)
{
    jxq::HashValue a{}, b{}, c{};
    a.Bytes[0] = 1; // word 0 is 1 on a little-endian host
    b.Bytes[3] = 1; // word 0 is 0x01000000 there
    c.Bytes[4] = 0xFF;
    // The values take three, one and two pages, yet each walk below must show one entry per value.
    const std::string va = Pattern(2 * PAGE + 3, 1), vb = Pattern(PAGE, 2), vc = Pattern(PAGE + 1, 3);
    // Byte by byte, c comes first because its first four bytes are zero, then b with 1 in its
    // fourth byte, then a with 1 in its first. As little-endian words, word 0 is 0 for c, 1 for a
    // and 0x01000000 for b, which swaps a and b. On a big-endian host both orders agree.
    const std::vector<std::string> bytewise = {Bytes(c), Bytes(b), Bytes(a)};
    const std::vector<std::string> words = std::endian::native == std::endian::little
                                               ? std::vector<std::string>{Bytes(c), Bytes(a), Bytes(b)}
                                               : bytewise;
    for(StoreKind kind : {StoreKind::ROCKS_PAGED, StoreKind::MEMORY_PAGED})
    {
        SCOPED_TRACE(testing::Message() << kind);
        StoreUnderTest s(kind);
        ASSERT_TRUE(s->SaveAllPages(KeyOf(a), va));
        ASSERT_TRUE(s->SaveAllPages(KeyOf(b), vb));
        ASSERT_TRUE(s->SaveAllPages(KeyOf(c), vc));
        const std::vector<std::string>& order = IsRocks(kind) ? bytewise : words;
        EXPECT_EQ(Walk(s->First(), true), order);
        EXPECT_EQ(Walk(s->Last(), false), std::vector<std::string>(order.rbegin(), order.rend()));

        // The RocksDB iterator gives page 0 as stored, the in-memory one the whole value.
        std::map<std::string, const std::string*> value_of = {
            {Bytes(a), &va}, {Bytes(b), &vb}, {Bytes(c), &vc}};
        std::vector<std::string> values = Walk(s->First(), true, true);
        ASSERT_EQ(values.size(), order.size());
        for(size_t i = 0; i < order.size(); i++)
        {
            const std::string& whole = *value_of[order[i]];
            EXPECT_TRUE(values[i] == (IsRocks(kind) ? StoredPage0(whole) : whole)) << i;
        }
    }
}

TEST(KVStores, PagedValuesLoadWholeAndPageByPage)
{
    const jxq::HashValue key = Hash(0x5A);
    for(StoreKind kind : {StoreKind::ROCKS_PAGED, StoreKind::MEMORY_PAGED})
        for(uint32_t len : {1u, PAGE - 1, PAGE, PAGE + 1, 3 * PAGE + 5})
        {
            SCOPED_TRACE(testing::Message() << kind << ", " << len << " bytes");
            StoreUnderTest s(kind);
            const std::string value = Pattern(len, len);
            ASSERT_TRUE(s->SaveAllPages(KeyOf(key), value));
            std::string buffer;
            EXPECT_TRUE(Text(s->LoadAllPages(KeyOf(key), buffer)) == value);

            // Rounds up to whole pages: PAGE bytes give 1, PAGE + 1 give 2 and 3 * PAGE + 5 give
            // 4.
            uint32_t pages = (len + PAGE - 1) / PAGE;
            for(uint32_t p = 0; p < pages; p++)
            {
                uint32_t total = 0;
                EXPECT_TRUE(Text(s->GetPaged(KeyOf(key), p, buffer, &total)) ==
                            value.substr(size_t(p) * PAGE, PAGE))
                    << "page " << p;
                EXPECT_EQ(total, len);
            }
            // Past the end, and indices that a 16-bit page number or a 32-bit offset would wrap
            // round onto an earlier page.
            for(uint32_t p : {pages, 16384u, 65536u, 65537u, 0xFFFFFFFFu})
            {
                uint32_t total = 99;
                EXPECT_TRUE(s->GetPaged(KeyOf(key), p, buffer, &total).IsEmpty()) << "page " << p;
                EXPECT_EQ(total, 99u);
            }
            // The total is optional: a null pointer is accepted when the caller wants only the
            // page.
            EXPECT_EQ(Text(s->GetPaged(KeyOf(key), 0, buffer, nullptr)), value.substr(0, PAGE));

            s->DeleteAllPages(KeyOf(key));
            EXPECT_FALSE(s->Has(KeyOf(key)));
            EXPECT_TRUE(s->LoadAllPages(KeyOf(key), buffer).IsEmpty());
            EXPECT_TRUE(Walk(s->First(), true).empty());
            if(IsRocks(kind))
            {
                // The store's own iterator shows one entry per value and would hide a leftover
                // later page, so the raw database is searched for any entry at all.
                std::unique_ptr<rocksdb::Iterator> raw(s.Raw()->NewIterator());
                raw->SeekToFirst();
                EXPECT_FALSE(raw->Valid()) << "a page outlived DeleteAllPages";
            }
        }
}

TEST(KVStores, AShorterValueReplacesALongerOne)
{
    const jxq::HashValue key = Hash(9);
    for(StoreKind kind : {StoreKind::ROCKS_PAGED, StoreKind::MEMORY_PAGED})
    {
        SCOPED_TRACE(testing::Message() << kind);
        StoreUnderTest s(kind);
        // The long value spans several pages and the short one fits in page 0, so the second save
        // must not let the old length or old pages show through.
        ASSERT_TRUE(s->SaveAllPages(KeyOf(key), Pattern(600000)));
        ASSERT_TRUE(s->SaveAllPages(KeyOf(key), "short"));
        std::string buffer;
        EXPECT_EQ(Text(s->LoadAllPages(KeyOf(key), buffer)), "short");
        EXPECT_EQ(Walk(s->First(), true).size(), 1u);
    }
}

TEST(RocksStorePaged, ALaterPageDeletedDirectlyFailsTheLoadButNotPageZero)
{
    StoreUnderTest s(StoreKind::ROCKS_PAGED);
    const jxq::HashValue key = Hash(0x42);
    const std::string value = Pattern(600000);
    ASSERT_TRUE(s->SaveAllPages(KeyOf(key), value));
    // A later page is stored under the 32-byte key followed by a two-byte page number, high byte
    // first, so this removes page 1 only. Loading the whole value then fails, but pages 0 and 2
    // can still be read one at a time, and Has still finds the key through page 0.
    ASSERT_TRUE(s.Raw()->Delete(ext::SliceValue(Bytes(key) + std::string("\0\1", 2))));

    std::string buffer;
    EXPECT_TRUE(s->LoadAllPages(KeyOf(key), buffer).IsEmpty());
    EXPECT_TRUE(s->Has(KeyOf(key)));
    uint32_t total = 0;
    EXPECT_TRUE(Text(s->GetPaged(KeyOf(key), 0, buffer, &total)) == value.substr(0, PAGE));
    EXPECT_EQ(total, 600000u);
    EXPECT_TRUE(Text(s->GetPaged(KeyOf(key), 2, buffer, nullptr)) == value.substr(2 * PAGE));
}

// Stored pages are read back from disk: a damaged page 0 is refused, and its length field alone
// does not make the store set 4 GiB aside.
TEST(RocksStorePaged, ADamagedPageZeroLoadsNothing)
{
    StoreUnderTest s(StoreKind::ROCKS_PAGED);
    const jxq::HashValue key = Hash(0x43);
    struct Case
    {
        const char* what;
        std::string stored;
    } cases[] = {
        {"shorter than its header", std::string("\1\0", 2)},
        {"claims 4 GiB", std::string("\xFF\xFF\xFF\xFF", 4) + "ten bytes!"},
        {"claims less than it holds", std::string("\2\0\0\0", 4) + "abc"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Page 0 lives under the bare 32-byte key, with no page number, so this write replaces
        // just that page.
        ASSERT_TRUE(s.Raw()->Set(ext::SliceValue(Bytes(key)), ext::SliceValue(c.stored)));
        std::string buffer;
        EXPECT_TRUE(s->LoadAllPages(KeyOf(key), buffer).IsEmpty());
        // The capacity stays under 1 MiB, which shows that the claimed length was checked before
        // the buffer was grown to it.
        EXPECT_LT(buffer.capacity(), 1u << 20);
        EXPECT_TRUE(s->Has(KeyOf(key)));
    }
}

TEST(RocksStorePaged, IteratorsNeverShowPageKeys)
{
    StoreUnderTest s(StoreKind::ROCKS_PAGED);
    for(uint8_t i = 1; i <= 4; i++)
        ASSERT_TRUE(s->SaveAllPages(KeyOf(Hash(i * 0x10)), Pattern(i * PAGE + 1)));
    // Keys around the values' page keys, as Seek might land on them.
    ASSERT_EQ(Walk(s->Seek(Bytes(Hash(0x10)) + std::string("\0\1", 2)), true).size(), 3u);
    for(bool forwards : {true, false})
    {
        std::vector<std::string> keys = Walk(forwards ? s->First() : s->Last(), forwards);
        EXPECT_EQ(keys.size(), 4u);
        for(const std::string& k : keys)
            EXPECT_EQ(k.size(), 32u);
    }
    std::unique_ptr<rocksdb::Iterator> raw(s.Raw()->NewIterator());
    int entries = 0;
    for(raw->SeekToFirst(); raw->Valid(); raw->Next())
        entries++;
    // Value i is i * PAGE + 1 bytes long and so takes i + 1 pages. The four values leave 2 + 3 + 4
    // + 5 = 14 raw entries, of which the store's iterator shows only the four with 32-byte keys.
    EXPECT_EQ(entries, 2 + 3 + 4 + 5);
}

namespace
{
struct OffloadItem // the size of the media store's records read this way
{
    uint8_t bytes[84];
};
} // namespace

TEST(KVStoreOwner, GetAsTakesOnlyValuesOfExactlyTheSize)
{
    for(StoreKind kind : {StoreKind::ROCKS, StoreKind::MEMORY})
    {
        SCOPED_TRACE(testing::Message() << kind);
        StoreUnderTest s(kind);
        jxq::KVStore owner(s.Take());
        struct Case
        {
            const char* key;
            int size; // -1: not stored
            bool taken;
        } cases[] = {
            {"exact", 84, true}, {"longer", 85, false}, {"shorter", 83, false}, {"missing", -1, false}};
        for(const Case& c : cases)
        {
            if(c.size >= 0)
            {
                ASSERT_TRUE(owner->Set(c.key, Pattern(size_t(c.size), 5)));
            }
            OffloadItem item;
            // The fill shows whether a refused read wrote anything: after a value of 83 or 85
            // bytes, or a missing key, all 84 bytes must still be 0xEE.
            std::memset(item.bytes, 0xEE, sizeof(item.bytes));
            EXPECT_EQ(owner.GetAs(c.key, &item), c.taken) << c.key;
            std::string expected = c.taken ? Pattern(84, 5) : std::string(84, '\xEE');
            EXPECT_EQ(std::string(reinterpret_cast<char*>(item.bytes), 84), expected) << c.key;
        }
    }
    OffloadItem item;
    // An owner that holds no store answers false instead of reaching through a null pointer.
    EXPECT_FALSE(jxq::KVStore().GetAs("exact", &item));
}

namespace
{
// Counts its releases; answers nothing else.
class CountingStore final : public jxq::_impl::PlainKVStore
{
public:
    explicit CountingStore(int& released) : _released(released) {}
    void Delete(const KVStoreKey&) override {}
    bool Set(const KVStoreKey&, const KVStoreKey&) override { return false; }
    KVStoreKey Get(const KVStoreKey&, std::string&) const override { return {}; }
    bool Has(const KVStoreKey&) const override { return false; }
    jxq::itfc::KVStoreIterator* First() const override { return nullptr; }
    jxq::itfc::KVStoreIterator* Last() const override { return nullptr; }
    jxq::itfc::KVStoreIterator* Seek(const KVStoreKey&) const override { return nullptr; }
    // Counts instead of deleting, so the test can keep its stores as local variables and a second
    // release would show up as a number.
    void Release() override { _released++; }

private:
    int& _released;
};
} // namespace

TEST(KVStoreOwner, ReleasesItsStoreOnceWhereverItMoves)
{
    int released = 0;
    CountingStore a(released), b(released);
    {
        jxq::KVStore first(&a);
        jxq::KVStore second(std::move(first));
        EXPECT_TRUE(first.IsEmpty());
        jxq::KVStore third(&b);
        // The move assignment must release b, which third held until now, before or after taking a
        // over. That makes one release. At the end of the block third releases a, the second one,
        // while first and second are empty and add nothing.
        third = std::move(second); // releases b
        EXPECT_EQ(released, 1);
        EXPECT_EQ(third.GetStore(), &a);
    }
    EXPECT_EQ(released, 2);
}
