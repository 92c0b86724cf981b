// Reading shared state on every packet: a snapshot of os::ThreadSafeMutable against readers of a
// std::shared_mutex and loads of a std::atomic<std::shared_ptr>, from one to eight threads, while
// the value is never changed (the common case: changes are rare).
#include "Nubo/core/ext/fast_map.h"
#include "Nubo/core/os/thread_safe_mutable.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <shared_mutex>

namespace
{
using Table = ext::fast_map<unsigned int, unsigned int>;

Table MakeTable()
{
    Table t;
    for(unsigned k = 0; k < 64; k++)
        t[k] = k * 3;
    return t;
}

unsigned ReadOne(const Table& t, unsigned k)
{
    return t.get(k & 63, 0);
}

os::ThreadSafeMutable<Table> g_snapshot_table;
std::shared_mutex g_table_mutex;
Table g_locked_table = MakeTable();
std::atomic<std::shared_ptr<const Table>> g_atomic_table{std::make_shared<const Table>(MakeTable())};

void SnapshotRead_Quorvel(benchmark::State& state)
{
    if(state.thread_index() == 0)
    {
        os::ThreadSafeMutable<Table>::Updater up(g_snapshot_table);
        *up._CreateNew() = MakeTable();
    }
    unsigned k = unsigned(state.thread_index());
    for(auto _ : state)
    {
        os::ThreadSafeMutable<Table>::Snapshot snap(g_snapshot_table);
        benchmark::DoNotOptimize(ReadOne(*snap, k++));
    }
}

void SnapshotRead_SharedMutex(benchmark::State& state)
{
    unsigned k = unsigned(state.thread_index());
    for(auto _ : state)
    {
        std::shared_lock lock(g_table_mutex);
        benchmark::DoNotOptimize(ReadOne(g_locked_table, k++));
    }
}

void SnapshotRead_AtomicSharedPtr(benchmark::State& state)
{
    unsigned k = unsigned(state.thread_index());
    for(auto _ : state)
    {
        std::shared_ptr<const Table> t = g_atomic_table.load();
        benchmark::DoNotOptimize(ReadOne(*t, k++));
    }
}
} // namespace

BENCHMARK(SnapshotRead_Quorvel)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(SnapshotRead_SharedMutex)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(SnapshotRead_AtomicSharedPtr)->ThreadRange(1, 8)->UseRealTime();
