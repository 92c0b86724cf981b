// The storage wrapper against the same calls on RocksDB's own API, and paged values against one put.
#include "Nubo/core/ext/rocksdb/rocks_paged.h"
#include "Nubo/core/ext/rocksdb/rocks_storage.h"

#include <benchmark/benchmark.h>

#include "tests/support/setup_step.h"
#include "tests/support/temp_folder.h"

#include <array>
#include <string>

namespace
{
// One store in a temporary folder for the whole run.
struct Store
{
    Store()
    {
        testing_support::RequireSetup(storage.Open((folder / "db").c_str()), "open the store");
        db = storage.Get("bench", true);
    }
    ~Store()
    {
        db.Empty();
        storage.Close();
    }
    static Store& Get()
    {
        static Store store;
        return store;
    }

    testing_support::TempFolder folder; // removed after the store has closed
    ext::RocksStorage storage;
    ext::RocksDB db;
};

std::string KeyOf(int64_t i) { return "key-" + std::to_string(i % 4096); }
const std::string VALUE(100, 'v');

void Put_Quorvel(benchmark::State& state)
{
    ext::RocksDB& db = Store::Get().db;
    int64_t i = 0;
    for(auto _ : state)
        benchmark::DoNotOptimize(db.Set(KeyOf(i++), VALUE));
}

void Put_RocksDB(benchmark::State& state)
{
    ext::RocksDB& db = Store::Get().db;
    rocksdb::WriteOptions opt;
    int64_t i = 0;
    for(auto _ : state)
        benchmark::DoNotOptimize(db.GetDB()->Put(opt, db.GetCF(), KeyOf(i++), VALUE));
}

void Get_Quorvel(benchmark::State& state)
{
    ext::RocksDB& db = Store::Get().db;
    for(int i = 0; i < 4096; i++)
        testing_support::RequireSetup(db.Set(KeyOf(i), VALUE), "write the keys");
    std::string value;
    int64_t i = 0;
    for(auto _ : state)
        benchmark::DoNotOptimize(db.Get(KeyOf(i++), value));
}

void Get_RocksDB(benchmark::State& state)
{
    ext::RocksDB& db = Store::Get().db;
    for(int i = 0; i < 4096; i++)
        testing_support::RequireSetup(db.Set(KeyOf(i), VALUE), "write the keys");
    rocksdb::ReadOptions opt;
    std::string value;
    int64_t i = 0;
    for(auto _ : state)
        benchmark::DoNotOptimize(db.GetDB()->Get(opt, db.GetCF(), KeyOf(i++), &value));
}

using Key32 = std::array<uint8_t, 32>;

void PagedPut_Quorvel(benchmark::State& state)
{
    auto holder = Store::Get().storage.Get("paged", true);
    ext::RocksDBPaged<Key32> paged(holder);
    std::string value(size_t(state.range(0)), 'p');
    Key32 key{};
    for(auto _ : state)
        benchmark::DoNotOptimize(paged.SetPaged(key, value.data(), uint32_t(value.size())));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void PagedPut_RocksDB(benchmark::State& state)
{
    ext::RocksDB& db = Store::Get().db;
    std::string value(size_t(state.range(0)), 'p');
    for(auto _ : state)
        benchmark::DoNotOptimize(db.Set("whole", value));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void PagedGet_Quorvel(benchmark::State& state)
{
    auto holder = Store::Get().storage.Get("paged", true);
    ext::RocksDBPaged<Key32> paged(holder);
    std::string value(size_t(state.range(0)), 'p'), page0, out(value.size(), '\0');
    Key32 key{};
    key[0] = 1;
    testing_support::RequireSetup(paged.SetPaged(key, value.data(), uint32_t(value.size())),
                                  "write the value");
    for(auto _ : state)
    {
        paged.GetPaged(key, 0, page0);
        benchmark::DoNotOptimize(paged.LoadAllPages(key, page0, out.data()));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void PagedGet_RocksDB(benchmark::State& state)
{
    ext::RocksDB& db = Store::Get().db;
    std::string value(size_t(state.range(0)), 'p'), out;
    testing_support::RequireSetup(db.Set("whole-read", value), "write the value");
    for(auto _ : state)
        benchmark::DoNotOptimize(db.Get("whole-read", out));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
} // namespace

BENCHMARK(Put_Quorvel);
BENCHMARK(Put_RocksDB);
BENCHMARK(Get_Quorvel);
BENCHMARK(Get_RocksDB);
BENCHMARK(PagedPut_Quorvel)->Arg(1 << 20)->Arg(2 << 20)->Arg(4 << 20);
BENCHMARK(PagedPut_RocksDB)->Arg(1 << 20)->Arg(2 << 20)->Arg(4 << 20);
BENCHMARK(PagedGet_Quorvel)->Arg(1 << 20)->Arg(2 << 20)->Arg(4 << 20);
BENCHMARK(PagedGet_RocksDB)->Arg(1 << 20)->Arg(2 << 20)->Arg(4 << 20);
