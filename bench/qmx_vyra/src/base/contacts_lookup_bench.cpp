// Contact lookups by handle and by address with 1 and 8 readers while a writer publishes changes,
// beside a std::shared_mutex over a std::unordered_map with a writer at the same pace; and one
// insertion into a book of 10 000, which copies the maps, beside copying an absl::flat_hash_map of
// that size.
#include "Nubo/core/os/delayed_garbage_collection.h"
#include "qmx_vyra/src/base/contact_user.h"
#include "qmx_vyra/src/base/contacts.h"
#include "tests/qmx_vyra/support/fake_social_node.h"

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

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

// A person with a synthetic identity: the counter in its secret and its address.
osn::ContactUser* SyntheticPerson(uint32_t n)
{
    osn::ContactUser* person = osn::ContactUser::Allocate("person", "", 0);
    std::memcpy(person->Secret, &n, sizeof(n));
    person->Secret[31] = 0xA5;
    std::memcpy(person->Address, &n, sizeof(n));
    person->Address[31] = 0x5A;
    person->SetRelationship(0x0002);
    return person;
}

osn::ContactAddress AddressOf(uint32_t n)
{
    osn::ContactAddress address = {};
    std::memcpy(address.Bytes, &n, sizeof(n));
    address.Bytes[31] = 0x5A;
    return address;
}

// The book of 10 000 persons, and a writer that toggles a view of one of them every millisecond,
// which publishes a new snapshot each time.
struct BookUnderWrites
{
    vyra_testing::FakeSocialNode node;
    osn::Contacts book{node};
    std::vector<osn_contact> handles;
    std::atomic<bool> stop{false};
    std::thread writer;

    BookUnderWrites()
    {
        (void)book.Init(false, 0);
        {
            os::ThreadSafeMutable<osn::ContactList>::Updater update(
                const_cast<os::ThreadSafeMutable<osn::ContactList>&>(book.GetList()));
            osn::ContactList* list = update._Clone();
            for(uint32_t n = 0; n < BOOK_SIZE; n++)
                handles.push_back(osn_contact(book._InsertContact(SyntheticPerson(n), *list)->Handle));
        }
        writer = std::thread(
            [this]
            {
                for(size_t i = 0; !stop.load(); i++)
                {
                    osn_contact handle = handles[i % handles.size()];
                    book.Remove(handle, 7);
                    book.AddView(handle, 7);
                    std::this_thread::sleep_for(WRITE_PAUSE);
                }
            });
    }
    ~BookUnderWrites()
    {
        stop = true;
        writer.join();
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
    std::unordered_map<uint32_t, Record*> by_address;
    std::vector<Record> records = std::vector<Record>(BOOK_SIZE * 2);
    std::atomic<bool> stop{false};
    std::thread writer;

    LockedMapUnderWrites()
    {
        for(uint32_t n = 0; n < BOOK_SIZE; n++)
        {
            records[n] = {n, 2};
            by_handle[osn_contact(n + 17)] = &records[n];
            by_address[n] = &records[n];
        }
        writer = std::thread(
            [this]
            {
                for(uint32_t i = 0; !stop.load(); i++)
                {
                    {
                        std::unique_lock hold(lock);
                        uint32_t n = i % BOOK_SIZE;
                        Record* next = &records[BOOK_SIZE + n];
                        *next = *by_handle[osn_contact(n + 17)];
                        by_handle[osn_contact(n + 17)] = next;
                        by_address[n] = next;
                    }
                    std::this_thread::sleep_for(WRITE_PAUSE);
                }
            });
    }
    ~LockedMapUnderWrites()
    {
        stop = true;
        writer.join();
    }
};

LockedMapUnderWrites& LockedMap()
{
    static LockedMapUnderWrites map;
    return map;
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

void BM_GetContactByAddress(benchmark::State& state)
{
    BookUnderWrites& b = Book();
    std::vector<osn::ContactAddress> addresses;
    for(uint32_t n = 0; n < 1024; n++)
        addresses.push_back(AddressOf(n * 9 % BOOK_SIZE));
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
    size_t i = size_t(state.thread_index()) * 31;
    for(auto _ : state)
    {
        std::shared_lock hold(m.lock);
        auto it = m.by_address.find(uint32_t(i++ * 9 % BOOK_SIZE));
        benchmark::DoNotOptimize(it == m.by_address.end() ? 0 : it->second->relationship);
    }
}
BENCHMARK(BM_SharedMutexMapByAddress)->Threads(1)->Threads(8)->UseRealTime();

// One insertion into a book of 10 000 (a copy of the maps, published).
void BM_InsertContactIntoBookOf10000(benchmark::State& state)
{
    vyra_testing::FakeSocialNode node;
    osn::Contacts book(node);
    (void)book.Init(false, 0);
    {
        os::ThreadSafeMutable<osn::ContactList>::Updater update(
            const_cast<os::ThreadSafeMutable<osn::ContactList>&>(book.GetList()));
        osn::ContactList* list = update._Clone();
        for(uint32_t n = 0; n < BOOK_SIZE; n++)
            book._InsertContact(SyntheticPerson(n), *list);
    }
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
