// Contact lookups by handle and by address with 1 and 8 readers while a writer publishes changes,
// beside a std::shared_mutex over a std::unordered_map and beside liburcu's lock-free hash table,
// each with a writer replacing a record at the same pace and keyed by the same 32-byte addresses
// under the book's hash; and one insertion into a book of 10 000, which copies the shards of the
// maps it touches, beside copying an absl::flat_hash_map of that size.
#include "Nubo/core/os/delayed_garbage_collection.h"
#include "qmx_vyra/src/base/contact_user.h"
#include "qmx_vyra/src/base/contacts.h"
#include "tests/qmx_vyra/support/fake_social_node.h"
#include "tests/qmx_vyra/support/synthetic_persons.h"

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>
#include <urcu.h>
#include <urcu/rculfhash.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace
{
constexpr int BOOK_SIZE = 10000;
constexpr auto WRITE_PAUSE = std::chrono::milliseconds(1);

using vyra_testing::SyntheticPerson;

// A writer thread making one change per pause, the n-th change by step(n), until it is destroyed
// (it is the last member of its owner, so it stops before what it changes goes).
class PacedWriter
{
public:
    template <typename STEP> void Start(STEP step)
    {
        _thread = std::thread(
            [this, step]() mutable
            {
                for(uint32_t i = 0; !_stop.load(); i++)
                {
                    step(i);
                    std::this_thread::sleep_for(WRITE_PAUSE);
                }
            });
    }
    ~PacedWriter()
    {
        _stop = true;
        if(_thread.joinable())
            _thread.join();
    }

private:
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

osn::ContactAddress AddressOf(uint32_t n) { return vyra_testing::SyntheticAddress(n); }

// The addresses every by-address benchmark looks up in turn.
const std::vector<osn::ContactAddress>& LookedUpAddresses()
{
    static const std::vector<osn::ContactAddress> addresses = []
    {
        std::vector<osn::ContactAddress> out;
        for(uint32_t n = 0; n < 1024; n++)
            out.push_back(AddressOf(n * 9 % BOOK_SIZE));
        return out;
    }();
    return addresses;
}

// The book of 10 000 persons, and a writer that replaces one of them every millisecond (a record of
// the same identity, so of the same handle), which publishes a new snapshot each time.
struct BookUnderWrites
{
    vyra_testing::FakeSocialNode node;
    osn::Contacts book{node};
    std::vector<osn_contact> handles;
    PacedWriter writer;

    BookUnderWrites()
    {
        (void)book.Init(false, 0);
        handles = vyra_testing::ListSyntheticPersons(book, BOOK_SIZE);
        writer.Start([this](uint32_t i) { (void)book._InsertContact(SyntheticPerson(i % BOOK_SIZE)); });
    }
};

BookUnderWrites& Book()
{
    static BookUnderWrites book;
    return book;
}

struct Record
{
    uint32_t n;
    uint16_t relationship;
};

// The peer: readers take the lock shared, the writer replaces a record every millisecond.
struct LockedMapUnderWrites
{
    std::shared_mutex lock;
    std::unordered_map<osn_contact, Record*> by_handle;
    std::unordered_map<osn::ContactAddress, Record*, osn::ContactAddress::hash_compare> by_address;
    std::vector<Record> records = std::vector<Record>(BOOK_SIZE * 2);
    PacedWriter writer;

    LockedMapUnderWrites()
    {
        for(uint32_t n = 0; n < BOOK_SIZE; n++)
        {
            records[n] = {n, 2};
            by_handle[osn_contact(n + 17)] = &records[n];
            by_address[AddressOf(n)] = &records[n];
        }
        writer.Start(
            [this](uint32_t i)
            {
                std::unique_lock hold(lock);
                uint32_t n = i % BOOK_SIZE;
                Record* next = &records[BOOK_SIZE + n];
                *next = *by_handle[osn_contact(n + 17)];
                by_handle[osn_contact(n + 17)] = next;
                by_address[AddressOf(n)] = next;
            });
    }
};

LockedMapUnderWrites& LockedMap()
{
    static LockedMapUnderWrites map;
    return map;
}

// The other peer: liburcu's resizable lock-free hash table, one per key, read inside RCU read-side
// sections; the writer replaces a record in both tables every millisecond and frees the old one
// after a grace period.
struct LfhtRecord
{
    cds_lfht_node by_handle;
    cds_lfht_node by_address;
    rcu_head rcu;
    osn_contact handle;
    osn::ContactAddress address;
    uint16_t relationship;
};

unsigned long KeyHash(osn_contact handle)
{
    return (unsigned long)(uint64_t(handle) * 0x9E3779B97F4A7C15ull >> 17);
}
// The book's own hash of an address.
unsigned long KeyHash(const osn::ContactAddress& address)
{
    return osn::ContactAddress::hash_compare{}(address);
}

LfhtRecord* ByHandleNode(cds_lfht_node* node) { return caa_container_of(node, LfhtRecord, by_handle); }
LfhtRecord* ByAddressNode(cds_lfht_node* node) { return caa_container_of(node, LfhtRecord, by_address); }
int MatchHandle(cds_lfht_node* node, const void* key)
{
    return ByHandleNode(node)->handle == *static_cast<const osn_contact*>(key);
}
int MatchAddress(cds_lfht_node* node, const void* key)
{
    return ByAddressNode(node)->address == *static_cast<const osn::ContactAddress*>(key);
}

struct LfhtUnderWrites
{
    // Bucket counts must be powers of two: the book's size rounded up.
    static constexpr unsigned long BUCKETS = 16384;
    cds_lfht* by_handle = cds_lfht_new(BUCKETS, BUCKETS, 0, CDS_LFHT_AUTO_RESIZE, nullptr);
    cds_lfht* by_address = cds_lfht_new(BUCKETS, BUCKETS, 0, CDS_LFHT_AUTO_RESIZE, nullptr);
    PacedWriter writer;

    static LfhtRecord* Make(uint32_t n)
    {
        auto* record = new LfhtRecord{};
        cds_lfht_node_init(&record->by_handle);
        cds_lfht_node_init(&record->by_address);
        record->handle = osn_contact(n + 17);
        record->address = AddressOf(n);
        record->relationship = 2;
        return record;
    }
    void Put(LfhtRecord* record)
    {
        rcu_read_lock();
        cds_lfht_node* old = cds_lfht_add_replace(by_handle, KeyHash(record->handle), MatchHandle,
                                                  &record->handle, &record->by_handle);
        cds_lfht_add_replace(by_address, KeyHash(record->address), MatchAddress, &record->address,
                             &record->by_address);
        rcu_read_unlock();
        if(old)
            call_rcu(&ByHandleNode(old)->rcu,
                     [](rcu_head* head) { delete caa_container_of(head, LfhtRecord, rcu); });
    }

    LfhtUnderWrites()
    {
        rcu_register_thread();
        for(uint32_t n = 0; n < BOOK_SIZE; n++)
            Put(Make(n));
        rcu_unregister_thread();
        writer.Start(
            [this](uint32_t i)
            {
                rcu_register_thread();
                Put(Make(i % BOOK_SIZE));
                rcu_unregister_thread();
            });
    }
};

LfhtUnderWrites& Lfht()
{
    static LfhtUnderWrites table;
    return table;
}

// The relationship of the record a table holds under the key, 0 when none.
template <typename KEY>
uint16_t LfhtLookup(cds_lfht* table, const KEY& key, int (*match)(cds_lfht_node*, const void*),
                    LfhtRecord* (*record_of)(cds_lfht_node*))
{
    cds_lfht_iter iter;
    rcu_read_lock();
    cds_lfht_lookup(table, KeyHash(key), match, &key, &iter);
    cds_lfht_node* node = cds_lfht_iter_get_node(&iter);
    uint16_t relationship = node ? record_of(node)->relationship : 0;
    rcu_read_unlock();
    return relationship;
}

// The benchmark's loop over the keys key_of(i), i counted from a start of its own per thread, on a
// thread registered with RCU for the run.
template <typename KEY_OF>
void LfhtLookups(benchmark::State& state, cds_lfht* table, KEY_OF key_of,
                 int (*match)(cds_lfht_node*, const void*), LfhtRecord* (*record_of)(cds_lfht_node*),
                 size_t thread_stride)
{
    rcu_register_thread();
    size_t i = size_t(state.thread_index()) * thread_stride;
    for(auto _ : state)
        benchmark::DoNotOptimize(LfhtLookup(table, key_of(i++), match, record_of));
    rcu_unregister_thread();
}

void BM_GetContactByHandle(benchmark::State& state)
{
    BookUnderWrites& b = Book();
    size_t i = size_t(state.thread_index()) * 7919;
    for(auto _ : state)
    {
        const osn::ContactBase* record = b.book.GetContact(b.handles[i++ % BOOK_SIZE]);
        benchmark::DoNotOptimize(record ? static_cast<const osn::Contact*>(record)->GetRelationship() : 0);
    }
}
BENCHMARK(BM_GetContactByHandle)->Threads(1)->Threads(8)->UseRealTime();

void BM_SharedMutexMapByHandle(benchmark::State& state)
{
    LockedMapUnderWrites& m = LockedMap();
    size_t i = size_t(state.thread_index()) * 7919;
    for(auto _ : state)
    {
        std::shared_lock hold(m.lock);
        auto it = m.by_handle.find(osn_contact(i++ % BOOK_SIZE + 17));
        benchmark::DoNotOptimize(it == m.by_handle.end() ? 0 : it->second->relationship);
    }
}
BENCHMARK(BM_SharedMutexMapByHandle)->Threads(1)->Threads(8)->UseRealTime();

void BM_LockFreeHashTableByHandle(benchmark::State& state)
{
    LfhtLookups(
        state, Lfht().by_handle, [](size_t i) { return osn_contact(i % BOOK_SIZE + 17); }, MatchHandle,
        ByHandleNode, 7919);
}
BENCHMARK(BM_LockFreeHashTableByHandle)->Threads(1)->Threads(8)->UseRealTime();

void BM_GetContactByAddress(benchmark::State& state)
{
    BookUnderWrites& b = Book();
    const std::vector<osn::ContactAddress>& addresses = LookedUpAddresses();
    size_t i = size_t(state.thread_index()) * 31;
    for(auto _ : state)
    {
        const osn::Contact* record = b.book.GetContact(addresses[i++ % addresses.size()]);
        benchmark::DoNotOptimize(record ? record->GetRelationship() : 0);
    }
}
BENCHMARK(BM_GetContactByAddress)->Threads(1)->Threads(8)->UseRealTime();

void BM_SharedMutexMapByAddress(benchmark::State& state)
{
    LockedMapUnderWrites& m = LockedMap();
    const std::vector<osn::ContactAddress>& addresses = LookedUpAddresses();
    size_t i = size_t(state.thread_index()) * 31;
    for(auto _ : state)
    {
        std::shared_lock hold(m.lock);
        auto it = m.by_address.find(addresses[i++ % addresses.size()]);
        benchmark::DoNotOptimize(it == m.by_address.end() ? 0 : it->second->relationship);
    }
}
BENCHMARK(BM_SharedMutexMapByAddress)->Threads(1)->Threads(8)->UseRealTime();

void BM_LockFreeHashTableByAddress(benchmark::State& state)
{
    LfhtLookups(
        state, Lfht().by_address,
        [&addresses = LookedUpAddresses()](size_t i) -> const osn::ContactAddress&
        { return addresses[i % addresses.size()]; },
        MatchAddress, ByAddressNode, 31);
}
BENCHMARK(BM_LockFreeHashTableByAddress)->Threads(1)->Threads(8)->UseRealTime();

// One insertion into a book of 10 000 (the touched shard of each map copied, then published).
void BM_InsertContactIntoBookOf10000(benchmark::State& state)
{
    vyra_testing::FakeSocialNode node;
    osn::Contacts book(node);
    (void)book.Init(false, 0);
    (void)vyra_testing::ListSyntheticPersons(book, BOOK_SIZE);
    uint32_t n = BOOK_SIZE;
    for(auto _ : state)
        benchmark::DoNotOptimize(book._InsertContact(SyntheticPerson(n++)));
    book.Term();
    os::DelayedGarbageCollection::Flush();
}
BENCHMARK(BM_InsertContactIntoBookOf10000)->Unit(benchmark::kMicrosecond);

void BM_CopyFlatHashMapOf10000(benchmark::State& state)
{
    absl::flat_hash_map<osn_contact, void*> map;
    for(int n = 0; n < BOOK_SIZE; n++)
        map[n + 17] = &map;
    int next = BOOK_SIZE + 17;
    for(auto _ : state)
    {
        absl::flat_hash_map<osn_contact, void*> copy(map);
        copy[next++] = &copy;
        benchmark::DoNotOptimize(copy.size());
    }
}
BENCHMARK(BM_CopyFlatHashMapOf10000)->Unit(benchmark::kMicrosecond);
} // namespace
