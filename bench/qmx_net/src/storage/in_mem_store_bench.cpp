// The in-memory stores against the ordered maps a module would otherwise keep behind a lock:
// std::map and absl::btree_map, each behind a std::mutex; 100-byte values under 4096 keys, and
// reads and walks of stores of 10^4 to 10^6 keys.
#include "qmx_net/src/storage/kv_store.h"
#include "qmx_net/src/storage/kv_store_in_mem.h"
#include "qmx_net/src/storage/kv_store_paged_in_mem.h"

#include <absl/container/btree_map.h>
#include <benchmark/benchmark.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace
{
constexpr int KEYS = 4096;
const std::string VALUE(100, 'v');

// n distinct keys in an order that jumps about the key order (7919 is a prime that divides none
// of the counts measured).
std::vector<std::string> KeysOf(int n)
{
    std::vector<std::string> k;
    for(int64_t i = 0; i < n; i++)
        k.push_back("key-" + std::to_string(i * 7919 % n));
    return k;
}

const std::vector<std::string>& Keys()
{
    static const std::vector<std::string> keys = KeysOf(KEYS);
    return keys;
}

template <typename MAP> struct Locked
{
    bool Set(const std::string& key, const std::string& value)
    {
        std::lock_guard<std::mutex> hold(lock);
        map[key] = value;
        return true;
    }
    bool Get(const std::string& key, std::string& out)
    {
        std::lock_guard<std::mutex> hold(lock);
        auto it = map.find(key);
        if(it == map.end())
            return false;
        out = it->second;
        return true;
    }
    size_t Walk()
    {
        std::lock_guard<std::mutex> hold(lock);
        size_t bytes = 0;
        for(const auto& [k, v] : map)
            bytes += k.size() + v.size();
        return bytes;
    }

    std::mutex lock;
    MAP map;
};
using StdMap = Locked<std::map<std::string, std::string>>;
using BtreeMap = Locked<absl::btree_map<std::string, std::string>>;

// Ours, through the same three calls.
struct Quorvel
{
    bool Set(const std::string& key, const std::string& value) { return store->Set(key, value); }
    bool Get(const std::string& key, std::string& out) { return !store->Get(key, out).IsEmpty(); }
    size_t Walk()
    {
        size_t bytes = 0;
        jxq::itfc::KVStoreIterator* it = store->First();
        for(; it->IsValid(); it->Next())
            bytes += it->GetKey().Size + it->GetValue().Size;
        it->Release();
        return bytes;
    }

    jxq::KVStore store{jxq::AllocateMemoryKVStore()};
};

template <typename STORE> void MemSet100(benchmark::State& state)
{
    STORE store;
    size_t i = 0;
    for(auto _ : state)
        benchmark::DoNotOptimize(store.Set(Keys()[i++ % KEYS], VALUE));
}

// Point reads in the keys' jumbled order, from a store of the argument's count of keys.
template <typename STORE> void MemGet100(benchmark::State& state)
{
    const std::vector<std::string> keys = KeysOf(int(state.range(0)));
    STORE store;
    for(const std::string& k : keys)
        store.Set(k, VALUE);
    std::string buffer;
    size_t i = 0;
    for(auto _ : state)
        benchmark::DoNotOptimize(store.Get(keys[i++ % keys.size()], buffer));
}

// A walk of the whole store, of the argument's count of keys.
template <typename STORE> void MemWalk(benchmark::State& state)
{
    STORE store;
    for(const std::string& k : KeysOf(int(state.range(0))))
        store.Set(k, VALUE);
    for(auto _ : state)
        benchmark::DoNotOptimize(store.Walk());
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// The store as modules fill it, and as it grows: 10^4, 10^5 and 10^6 keys.
void KeyCounts(benchmark::internal::Benchmark* b)
{
    b->ArgName("keys")->Arg(KEYS)->Arg(10000)->Arg(100000)->Arg(1000000);
}

// The paged store keyed by hash values, against a std::map keyed the same way.
jxq::HashValue HashOf(int i)
{
    jxq::HashValue h{};
    for(int b = 0; b < 4; b++)
        h.Bytes[b] = uint8_t(i * 2654435761u >> (8 * b));
    return h;
}

void MemPagedSaveLoad100_Quorvel(benchmark::State& state)
{
    jxq::KVStore store(jxq::AllocateMemoryKVStorePaged());
    std::string buffer;
    int i = 0;
    for(auto _ : state)
    {
        const jxq::HashValue key = HashOf(i++ % KEYS);
        store->SaveAllPages(jxq::itfc::KVStoreKey::Of(key), VALUE);
        benchmark::DoNotOptimize(store->LoadAllPages(jxq::itfc::KVStoreKey::Of(key), buffer));
    }
}

void MemPagedSaveLoad100_StdMap(benchmark::State& state)
{
    std::mutex lock;
    std::map<jxq::HashValue, std::string> map;
    std::string buffer;
    int i = 0;
    for(auto _ : state)
    {
        const jxq::HashValue key = HashOf(i++ % KEYS);
        {
            std::lock_guard<std::mutex> hold(lock);
            map[key] = VALUE;
        }
        std::lock_guard<std::mutex> hold(lock);
        auto it = map.find(key);
        buffer = it->second;
        benchmark::DoNotOptimize(buffer.data());
    }
}
} // namespace

BENCHMARK(MemSet100<Quorvel>)->Name("MemSet100_Quorvel");
BENCHMARK(MemSet100<StdMap>)->Name("MemSet100_StdMap");
BENCHMARK(MemSet100<BtreeMap>)->Name("MemSet100_AbslBtree");
BENCHMARK(MemGet100<Quorvel>)->Name("MemGet100_Quorvel")->Apply(KeyCounts);
BENCHMARK(MemGet100<StdMap>)->Name("MemGet100_StdMap")->Apply(KeyCounts);
BENCHMARK(MemGet100<BtreeMap>)->Name("MemGet100_AbslBtree")->Apply(KeyCounts);
BENCHMARK(MemWalk<Quorvel>)->Name("MemWalk_Quorvel")->Apply(KeyCounts);
BENCHMARK(MemWalk<StdMap>)->Name("MemWalk_StdMap")->Apply(KeyCounts);
BENCHMARK(MemWalk<BtreeMap>)->Name("MemWalk_AbslBtree")->Apply(KeyCounts);
BENCHMARK(MemPagedSaveLoad100_Quorvel);
BENCHMARK(MemPagedSaveLoad100_StdMap);
