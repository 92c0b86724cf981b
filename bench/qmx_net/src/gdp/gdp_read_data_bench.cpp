// Pieces read from the buffered items, as the receive threads read them to answer pulls: 8 threads
// at once, each picking one of 1000 items of 16 pieces and copying out one 1024-byte piece. Ours
// goes through the buffer manager (its map's lock shared, then the item's pages without a lock);
// the peer keeps the same items as strings in an absl::flat_hash_map behind a std::shared_mutex,
// read under the shared lock. The table compares pieces read per second ("reads_per_s"), summed
// over the threads.
#include "qmx_net/src/gdp/gdp_data_buffer_manager.h"
#include "qmx_net/src/seam/network_clock.h"
#include "tests/qmx_net/src/gdp/gdp_test_support.h"

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t ITEMS = 1000;
constexpr uint32_t PIECES = 16;
constexpr uint32_t ITEM_SIZE = PIECES * jxq::GDP_PIECE_SIZE;
constexpr int THREADS = 8;

// The items and their keys, made once for both sides.
struct Items
{
    std::vector<jxq::GdpKey> keys;
    std::vector<std::string> bytes;
    Items()
    {
        for(uint32_t i = 0; i < ITEMS; i++)
        {
            bytes.push_back(gdp_test::Item(ITEM_SIZE, i + 1));
            keys.push_back(gdp_test::KeyOf(bytes.back()));
        }
    }
};
const Items& TheItems()
{
    static const Items items;
    return items;
}

// The n-th read of a thread: an item and a piece spread over all of them.
struct Pick
{
    uint32_t item, offset;
};
Pick PickOf(uint64_t n, int thread)
{
    uint64_t x = (n + 1) * 0x9E3779B97F4A7C15ull + uint64_t(thread) * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return {uint32_t(x % ITEMS), uint32_t((x >> 32) % PIECES) * jxq::GDP_PIECE_SIZE};
}

struct Ours
{
    jxq::SystemClock clock;
    jxq::GdpDataBufferManager buffers{clock};
    Ours()
    {
        const Items& items = TheItems();
        for(uint32_t i = 0; i < ITEMS; i++)
            buffers.SaveDataPage(items.keys[i],
                                 jxq::GdpDataPage::Make("HDR!" + items.bytes[i], 4, ITEM_SIZE, 0, 0));
    }
};

struct Locked
{
    mutable std::shared_mutex lock;
    absl::flat_hash_map<jxq::GdpKey, std::string, std::hash<jxq::GdpKey>> items;
    Locked()
    {
        const Items& all = TheItems();
        for(uint32_t i = 0; i < ITEMS; i++)
            items.emplace(all.keys[i], all.bytes[i]);
    }
    bool Read(const jxq::GdpKey& key, uint32_t offset, uint8_t* out) const
    {
        std::shared_lock<std::shared_mutex> hold(lock);
        auto found = items.find(key);
        if(found == items.end() || offset >= found->second.size())
            return false;
        std::memcpy(out, found->second.data() + offset, jxq::GDP_PIECE_SIZE);
        return true;
    }
};

void Report(benchmark::State& state, uint64_t missed)
{
    state.counters["reads_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    if(missed)
        state.SkipWithError("a read found nothing");
}

void ReadData_Quorvel(benchmark::State& state)
{
    static Ours ours;
    const Items& items = TheItems();
    uint8_t piece[jxq::GDP_PIECE_SIZE];
    uint64_t n = 0, missed = 0;
    for(auto _ : state)
    {
        const Pick p = PickOf(n++, state.thread_index());
        jxq::GdpPieceRecord r(items.keys[p.item].Hash, items.keys[p.item].Hint, p.offset,
                              jxq::GDP_PIECE_SIZE);
        if(ours.buffers.ReadData(r) && r.data_length == jxq::GDP_PIECE_SIZE)
            std::memcpy(piece, r.data, r.data_length);
        else
            missed++;
        benchmark::DoNotOptimize(piece);
    }
    Report(state, missed);
}

void ReadData_SharedMutexMap(benchmark::State& state)
{
    static const Locked locked;
    const Items& items = TheItems();
    uint8_t piece[jxq::GDP_PIECE_SIZE];
    uint64_t n = 0, missed = 0;
    for(auto _ : state)
    {
        const Pick p = PickOf(n++, state.thread_index());
        missed += !locked.Read(items.keys[p.item], p.offset, piece);
        benchmark::DoNotOptimize(piece);
    }
    Report(state, missed);
}
} // namespace

BENCHMARK(ReadData_Quorvel)->Threads(THREADS)->UseRealTime();
BENCHMARK(ReadData_SharedMutexMap)->Threads(THREADS)->UseRealTime();
