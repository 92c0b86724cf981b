// The relay's questions to a book of 10 000 persons: a contact by its public key, and a scan of
// every entry, beside the same lookups and walk over an absl::flat_hash_map of the addresses.
#include "qmx_vyra/src/base/contacts_repository.h"
#include "tests/qmx_vyra/support/fake_social_node.h"
#include "tests/qmx_vyra/support/synthetic_persons.h"

#include <absl/container/flat_hash_map.h>
#include <absl/strings/string_view.h>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
// Times a lookup by public key and a full scan on the contacts repository, each beside the same
// work on a hash map of 10 000 entries. Repository holds the filled book and the list of keys, and
// both lookup benchmarks walk that one list, so they ask in the same order. The book and the map
// are function-local statics, built on first use and before the timed loops.
constexpr uint32_t BOOK_SIZE = 10000;

// The repository refers to the book and the book to the node, so the members must stay in this
// order.
struct Repository
{
    vyra_testing::FakeSocialNode node;
    osn::Contacts book{node};
    osn::ContactsRepository repository{book, node};
    std::vector<jxq::PublicKey> keys;

    Repository()
    {
        (void)book.Init(false, 0);
        (void)vyra_testing::ListSyntheticPersons(book, BOOK_SIZE);
        for(uint32_t n = 0; n < BOOK_SIZE; n++)
        {
            jxq::PublicKey key;
            // As 7 and 10 000 share no factor, each address comes up exactly once, but not in the
            // order of n: n = 1429 gives address 3.
            std::memcpy(key.Bytes, vyra_testing::SyntheticAddress(n * 7 % BOOK_SIZE).Bytes, 32);
            keys.push_back(key);
        }
    }
};

Repository& Book()
{
    static Repository repository;
    return repository;
}

// The peer: the records by their 32 address bytes.
absl::flat_hash_map<std::string, const void*>& Map()
{
    static absl::flat_hash_map<std::string, const void*> map = []
    {
        absl::flat_hash_map<std::string, const void*> m;
        // The length is given because address bytes may contain zeros. The stored pointer is only
        // returned or summed, never dereferenced.
        for(uint32_t n = 0; n < BOOK_SIZE; n++)
            m[std::string(reinterpret_cast<const char*>(vyra_testing::SyntheticAddress(n).Bytes), 32)] = &m;
        return m;
    }();
    return map;
}

// Adds up the contacts it is handed, so each visit does a little work, as the map's walk does.
struct Counter final : jxq::MrcContactIterator
{
    uint64_t sum = 0;
    bool OnContact(uint64_t contact) override
    {
        sum += contact;
        return true;
    }
};

void RepositoryGetContactByKey_Quorvel(benchmark::State& state)
{
    Repository& r = Book();
    size_t i = 0;
    for(auto _ : state)
        benchmark::DoNotOptimize(r.repository.GetContact(r.keys[i++ % BOOK_SIZE]));
}

void RepositoryGetContactByKey_FlatHashMap(benchmark::State& state)
{
    auto& map = Map();
    const Repository& r = Book();
    size_t i = 0;
    for(auto _ : state)
    {
        const jxq::PublicKey& key = r.keys[i++ % BOOK_SIZE];
        // A string_view key lets the map search without building a std::string for each lookup.
        auto it = map.find(absl::string_view(reinterpret_cast<const char*>(key.Bytes), 32));
        benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
    }
}

void RepositoryScanContacts_Quorvel(benchmark::State& state)
{
    Repository& r = Book();
    Counter counter;
    for(auto _ : state)
        benchmark::DoNotOptimize(r.repository.ScanContacts(counter, 0));
    // The rate assumes that a scan visits all BOOK_SIZE entries; the visits are not counted.
    state.SetItemsProcessed(int64_t(state.iterations() * BOOK_SIZE));
}

void RepositoryScanContacts_FlatHashMap(benchmark::State& state)
{
    auto& map = Map();
    uint64_t sum = 0;
    for(auto _ : state)
    {
        for(const auto& [key, record] : map)
            sum += reinterpret_cast<uint64_t>(record);
        // Using the sum keeps the compiler from dropping the walk.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * BOOK_SIZE));
}
} // namespace

BENCHMARK(RepositoryGetContactByKey_Quorvel);
BENCHMARK(RepositoryGetContactByKey_FlatHashMap);
BENCHMARK(RepositoryScanContacts_Quorvel);
BENCHMARK(RepositoryScanContacts_FlatHashMap);
