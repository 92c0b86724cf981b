// The storage wrapper against the same calls on RocksDB's own API, and paged values against one
// whole value in the same column family and the same flush state.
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

// Paged values and their whole-value peers share one column family, so that both sides read
// through the same memtable, table files and cache.
ext::RocksDBPaged<Key32>& Paged()
{
    static ext::RocksDBPaged<Key32> paged = []
    {
        auto holder = Store::Get().storage.Get("paged", true);
        return ext::RocksDBPaged<Key32>(holder);
    }();
    return paged;
}

// The second argument is the flush state of the value read: 0 while it is in the memtable, 1 once
// it is in a table file. Each state and size has keys of its own.
enum FlushState : int64_t
{
    IN_MEMTABLE = 0,
    FLUSHED = 1,
};

Key32 PagedKeyOf(const benchmark::State& state)
{
    Key32 key{};
    key[0] = uint8_t(1 + state.range(1));
    key[1] = uint8_t(state.range(0) >> 20);
    return key;
}

std::string WholeKeyOf(const benchmark::State& state)
{
    return "whole-" + std::to_string(state.range(1)) + "-" + std::to_string(state.range(0));
}

void SetFlushState(benchmark::State& state)
{
    if(state.range(1) == FLUSHED)
        testing_support::RequireSetup(Paged().GetDB()->Flush(rocksdb::FlushOptions(), Paged().GetCF()).ok(),
                                      "flush the values");
    state.SetLabel(state.range(1) == FLUSHED ? "flushed" : "in memtable");
}

void PagedPut_Quorvel(benchmark::State& state)
{
    std::string value(size_t(state.range(0)), 'p');
    Key32 key{};
    for(auto _ : state)
        benchmark::DoNotOptimize(Paged().SetPaged(key, value.data(), uint32_t(value.size())));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void PagedPut_RocksDB(benchmark::State& state)
{
    std::string value(size_t(state.range(0)), 'p');
    for(auto _ : state)
        benchmark::DoNotOptimize(Paged().Set("whole", value));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void PagedGet_Quorvel(benchmark::State& state)
{
    std::string value(size_t(state.range(0)), 'p'), out;
    Key32 key = PagedKeyOf(state);
    testing_support::RequireSetup(Paged().SetPaged(key, value.data(), uint32_t(value.size())),
                                  "write the value");
    SetFlushState(state);
    for(auto _ : state)
        benchmark::DoNotOptimize(Paged().LoadAllPages(key, out));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void PagedGet_RocksDB(benchmark::State& state)
{
    std::string value(size_t(state.range(0)), 'p'), out;
    std::string key = WholeKeyOf(state);
    testing_support::RequireSetup(Paged().Set(key, value), "write the value");
    SetFlushState(state);
    for(auto _ : state)
        benchmark::DoNotOptimize(Paged().Get(key, out));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void PagedSizes(benchmark::internal::Benchmark* b)
{
    for(int64_t size : {1 << 20, 2 << 20, 4 << 20})
        b->Arg(size);
}

void PagedReadCases(benchmark::internal::Benchmark* b)
{
    for(int64_t size : {1 << 20, 2 << 20, 4 << 20})
        for(int64_t flush : {IN_MEMTABLE, FLUSHED})
            b->Args({size, flush});
}
} // namespace

BENCHMARK(Put_Quorvel);
BENCHMARK(Put_RocksDB);
BENCHMARK(Get_Quorvel);
BENCHMARK(Get_RocksDB);
BENCHMARK(PagedPut_Quorvel)->Apply(PagedSizes);
BENCHMARK(PagedPut_RocksDB)->Apply(PagedSizes);
BENCHMARK(PagedGet_Quorvel)->Apply(PagedReadCases);
BENCHMARK(PagedGet_RocksDB)->Apply(PagedReadCases);
