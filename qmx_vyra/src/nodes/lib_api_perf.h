#pragma once
// The machine's speed for the system's work: thirteen operations measured for one second each, on
// one thread (osn_sys_benchmark) or on one thread per physical processor
// (osn_sys_benchmark_multicore), and their rates condensed into one score by a weighted geometric
// mean. A run blocks its caller for the preparation (a test store of 30000 values of 16 KiB) and
// about 13 s; the caller may stop it through its flag and watch its stage: -1 preparing, 0 the
// threads start, k once the k-th measurement had its second, 13 done, 14 stopped. The stage and
// the stop flag are read and written atomically on the caller's words.
//
// Threads: the measuring threads share only the run (its barrier, measurement counter and stop
// state); each has its own data, keys and store, under the node's cache folder ("." without a
// node). The controller and the threads meet at the barrier once per measurement.
// On failure: store, copy and LZMA failures only change the rates; a stopped run answers false,
// and its measurements that did not run have rate 0 (and the score 0).
#include "Nubo/core/ext/rocksdb/rocks_standalone.h"
#include "Nubo/core/os/thread.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace jxq
{
class NetworkClock;
}

namespace osn::_details
{
inline constexpr int BENCHMARK_SLOTS = 13;

#pragma pack(push, 1)
// Rates in operations per second by slot: crc32, crc64, aes, ed25519_sign, ed25519_verify,
// curve25519, hash256, randomize, lzma_enc, lzma_dec, rocksdb_get, rocksdb_cached, rocksdb_set.
struct scoring
{
    uint64_t rates[BENCHMARK_SLOTS];
    int32_t score;

    // One eighth of the geometric mean of the weighted rates, rounded; 0 when a rate is 0.
    static int32_t compute_score(const uint64_t rates[BENCHMARK_SLOTS]);
};
static_assert(sizeof(scoring) == 108);

struct multicore_scoring
{
    uint8_t percent[BENCHMARK_SLOTS]; // the multi-core rate in per cent of the single one, at most 99
    uint16_t threads;
    int32_t score;
};
static_assert(sizeof(multicore_scoring) == 19);
#pragma pack(pop)

// What a run is given besides the caller's words: the clock the controller sleeps on, the folder
// of the test stores, and the size of the read set (30000; tests take fewer).
struct BenchmarkSetting
{
    jxq::NetworkClock* clock = nullptr; // null: the machine's
    std::string folder = ".";
    uint32_t keys = 30000;
};

class BenchmarkThread
{
public:
    struct Benchmark;

    BenchmarkThread() = default;
    BenchmarkThread(const BenchmarkThread&) = delete;
    BenchmarkThread& operator=(const BenchmarkThread&) = delete;

    // Runs count threads; false when stopped (the stage then ends at -1 or 14).
    static bool Run(std::vector<BenchmarkThread>& threads, bool* stop, int32_t* stage,
                    const BenchmarkSetting& setting);

    uint64_t operations[BENCHMARK_SLOTS] = {};
    uint64_t milliseconds[BENCHMARK_SLOTS] = {};

    // The measurement steps, each repeated count times.
    void pref_aes(uint32_t count);
    void pref_hash256(uint32_t count);
    void pref_rocksdb_set(uint32_t count);
    void pref_rocksdb_get(uint32_t count);

private:
    Benchmark* _run = nullptr;
    std::vector<uint8_t> _block, _work, _decoded, _read_keys, _write_keys;
    size_t _compressed = 0;
    uint8_t _props[5] = {};
    uint32_t _key_index = 0, _keys = 0;
    std::string _value;
    ext::RocksDBStandalone _store;
    std::string _path;
    uint8_t _public_key[32] = {}, _secret_key[64] = {}, _signature[64] = {}, _shared[32] = {};
    os::Thread _thread;

    bool Init(Benchmark& run, uint32_t index, const BenchmarkSetting& setting);
    bool Start();
    void _Measure();
    void _Step(int slot, uint32_t count);
    void _Close();
};

// The two calls on a setting; the C calls take the node's cache folder and the machine's clock.
bool BenchmarkSingle(scoring* out, bool* stop, int32_t* stage, const BenchmarkSetting& setting);
bool BenchmarkMulticore(const scoring* single, multicore_scoring* out, bool* stop, int32_t* stage,
                        const BenchmarkSetting& setting);
} // namespace osn::_details

namespace osn
{
// The number of physical processors the multi-core run uses; tests give another.
using PhysicalProcessorCount = int (*)();
void SetPhysicalProcessorCount(PhysicalProcessorCount count); // null: the machine's
} // namespace osn

extern "C"
{
    bool osn_sys_benchmark(osn::_details::scoring* out, bool* stop, int32_t* stage);
    bool osn_sys_benchmark_multicore(const osn::_details::scoring* single,
                                     osn::_details::multicore_scoring* out, bool* stop, int32_t* stage);
}
