// Reading shared state on every packet: a snapshot of os::ThreadSafeMutable against readers of a
// std::shared_mutex and loads of a std::atomic<std::shared_ptr>, from one to eight threads, while
// the value is never changed (the common case: changes are rare), and again while the first thread
// also changes one entry every 256 reads: a copy published in a swap for the snapshot and the
// shared pointer, a change in place under the exclusive lock for the mutex.
#include "Nubo/core/ext/fast_map.h"
#include "Nubo/core/os/thread_safe_mutable.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <mutex>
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

unsigned ReadOne(const Table& t, unsigned k) { return t.get(k & 63, 0); }

os::ThreadSafeMutable<Table> g_snapshot_table;
std::shared_mutex g_table_mutex;
Table g_locked_table = MakeTable();
std::atomic<std::shared_ptr<const Table>> g_atomic_table{std::make_shared<const Table>(MakeTable())};

constexpr unsigned WRITE_EVERY = 256;

// Whether this read of the thread is a write instead, in the cases with a writer.
bool Writes(const benchmark::State& state, bool with_writer, unsigned k)
{
    return with_writer && state.thread_index() == 0 && k % WRITE_EVERY == 0;
}

template <bool WITH_WRITER> void SnapshotRead_Quorvel(benchmark::State& state)
{
    if(state.thread_index() == 0)
    {
        os::ThreadSafeMutable<Table>::Updater up(g_snapshot_table);
        *up._CreateNew() = MakeTable();
    }
    unsigned k = unsigned(state.thread_index());
    for(auto _ : state)
    {
        if(Writes(state, WITH_WRITER, k++))
        {
            os::ThreadSafeMutable<Table>::Updater up(g_snapshot_table);
            (*up._Clone())[k & 63] = k;
            continue;
        }
        os::ThreadSafeMutable<Table>::Snapshot snap(g_snapshot_table);
        benchmark::DoNotOptimize(ReadOne(*snap, k));
    }
}

template <bool WITH_WRITER> void SnapshotRead_SharedMutex(benchmark::State& state)
{
    unsigned k = unsigned(state.thread_index());
    for(auto _ : state)
    {
        if(Writes(state, WITH_WRITER, k++))
        {
            std::unique_lock lock(g_table_mutex);
            g_locked_table[k & 63] = k;
            continue;
        }
        std::shared_lock lock(g_table_mutex);
        benchmark::DoNotOptimize(ReadOne(g_locked_table, k));
    }
}

template <bool WITH_WRITER> void SnapshotRead_AtomicSharedPtr(benchmark::State& state)
{
    unsigned k = unsigned(state.thread_index());
    for(auto _ : state)
    {
        if(Writes(state, WITH_WRITER, k++))
        {
            auto copy = std::make_shared<Table>(*g_atomic_table.load());
            (*copy)[k & 63] = k;
            g_atomic_table.store(std::move(copy));
            continue;
        }
        std::shared_ptr<const Table> t = g_atomic_table.load();
        benchmark::DoNotOptimize(ReadOne(*t, k));
    }
}

// Registered by name, so that each pair reads <Operation>_<Peer> in the ratio table.
const bool REGISTERED = []
{
    struct
    {
        const char* name;
        void (*run)(benchmark::State&);
    } cases[] = {
        {"SnapshotRead_Quorvel", SnapshotRead_Quorvel<false>},
        {"SnapshotRead_SharedMutex", SnapshotRead_SharedMutex<false>},
        {"SnapshotRead_AtomicSharedPtr", SnapshotRead_AtomicSharedPtr<false>},
        {"SnapshotReadWithWriter_Quorvel", SnapshotRead_Quorvel<true>},
        {"SnapshotReadWithWriter_SharedMutex", SnapshotRead_SharedMutex<true>},
        {"SnapshotReadWithWriter_AtomicSharedPtr", SnapshotRead_AtomicSharedPtr<true>},
    };
    for(auto& c : cases)
        benchmark::RegisterBenchmark(c.name, c.run)->ThreadRange(1, 8)->UseRealTime();
    return true;
}();
} // namespace
