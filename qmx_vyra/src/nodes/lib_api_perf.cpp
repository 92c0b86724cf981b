/*
 * Measures how fast the machine does checksums, encryption, signatures, compression and store
 * access, and condenses the rates into scores. A run prepares each thread's data and test store in
 * turn, then starts the threads and paces them: the controller sleeps a second, advances a shared
 * counter that ends the current batch loop, and meets the threads at a barrier before the next
 * measurement. Each thread fills its own totals, which are summed into rates once the threads have
 * ended. The controller settles a stop just before a barrier, so both sides leave at the same
 * round.
 */
#include "qmx_vyra/src/nodes/lib_api_perf.h"

#include "Nubo/core/ext/ipp/aes256_ecb.h"
#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/os/crc.h"
#include "Nubo/core/os/file.h"
#include "Nubo/core/os/log.h"
#include "Nubo/core/os/sysinfo.h"
#include "qmx_net/src/dht/mwc_generator.h"
#include "qmx_net/src/mrc/mrc_random.h"
#include "qmx_net/src/seam/network_clock.h"
#include "qmx_vyra/src/base/lzma.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace osn
{
namespace
{
// While this is null, the multi-core run asks the operating system for the count.
std::atomic<PhysicalProcessorCount> g_PhysicalProcessors{nullptr};
} // namespace

void SetPhysicalProcessorCount(PhysicalProcessorCount count) { g_PhysicalProcessors.store(count); }
} // namespace osn

namespace osn::_details
{
namespace
{
constexpr uint32_t BLOCK_SIZE = 20000, SLICE = 300, UNIT = 1024, VALUE_SIZE = 16384, LZMA_CAPACITY = 19995;
constexpr uint32_t MEASURE_MS = 1000, SLEEP_SLICE_MS = 50;
// Operations per batch, by slot. A thread looks at the counter and the stop flag only between
// batches, so a larger batch costs less checking but ends later.
constexpr uint32_t ROUNDS[BENCHMARK_SLOTS] = {100000, 1000, 10000, 100, 100, 10000, 10000,
                                              100000, 1,    10,    30,  60,  10};
// Writes before reads, so that the reads find the values.
constexpr int SLOT_ORDER[BENCHMARK_SLOTS] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 10, 11};
// Slot 11 runs the same read step after this one, when the keys have been read once.
constexpr int SLOT_GET = 10;
// Factors by slot that bring very different rates to a similar size. In a geometric mean they
// scale the whole score: doubling one rate raises it by the 13th root of 2, about 5.5 per cent,
// whichever slot it is.
constexpr double WEIGHTS[BENCHMARK_SLOTS] = {1.0 / 100,  1.0 / 5, 1.0 / 15, 1,  1, 1.0 / 10, 1.0 / 3,
                                             1.0 / 1000, 30,      20,       10, 7, 50};
constexpr int32_t STAGE_PREPARING = -1, STAGE_DONE = 13, STAGE_STOPPED = 14;
// Fixed seeds give each thread and each run the same bytes, which keeps the rates comparable.
constexpr uint32_t SEED_BLOCK = 0x51ED, SEED_READ_KEYS = 0xA11CE, SEED_WRITE_KEYS = 0xB0B;

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes one generator step per byte and keeps its low eight bits, so the same seed and length give
// the same data.
void Pseudorandom(uint32_t seed, std::vector<uint8_t>& out)
{
    jxq::_details::MwcGenerator generator;
    generator.Seed(seed);
    for(uint8_t& byte : out)
        byte = uint8_t(generator.Next());
}

// Reads the caller's plain bool atomically, since another thread may set it during the run. The
// pointer must not be null; Run puts its own flag in place of a null one.
bool Stopped(bool* stop) { return std::atomic_ref<bool>(*stop).load(); }
} // namespace

// What the controller and its threads share. It lives on Run's stack, so the threads must have
// ended before Run returns.
struct BenchmarkThread::Benchmark
{
    explicit Benchmark(uint32_t parties) : fence(parties) {}
    os::Thread::Fence fence;
    std::atomic<uint32_t> measurement{0};
    std::atomic<bool> stopped{false}; // decided by the controller before a barrier
    bool* stop = nullptr;             // the caller's word
    std::string first_store;
};

int32_t scoring::compute_score(const uint64_t rates[BENCHMARK_SLOTS])
{
    double sum = 0;
    for(int i = 0; i < BENCHMARK_SLOTS; i++)
    {
        if(rates[i] == 0)
            return 0;
        // Adding logarithms avoids the huge product of thirteen rates; a zero rate has already
        // returned, as it has no logarithm. If each weighted rate were 8000, the mean would be
        // 8000 and the score 1000.
        sum += std::log(double(rates[i]) * WEIGHTS[i]);
    }
    return int32_t(std::floor(std::exp(sum / BENCHMARK_SLOTS) * 0.125 + 0.5));
}

// Must run for index 0 first: that thread fills and closes the store which the others copy. False
// means a failed store or copy, or a stop; Run tells them apart by looking at the stop flag.
bool BenchmarkThread::Init(Benchmark& run, uint32_t index, const BenchmarkSetting& setting)
{
    _run = &run;
    _keys = setting.keys;
    _block.resize(BLOCK_SIZE);
    Pseudorandom(SEED_BLOCK, _block);
    // The run is at most 255 bytes, so it stays inside its slice of 300. The loop covers 66
    // slices, 19800 bytes, and leaves the last 200 random; the zeros give the LZMA steps something
    // to compress.
    for(uint32_t at = 0; at + SLICE <= BLOCK_SIZE; at += SLICE)
        std::memset(_block.data() + at, 0, _block[at]); // a run of zeros as long as the slice's first byte
    // Comes after the zero runs, which would otherwise overwrite part of it. These 32 bytes are
    // the seed of the signing key and also the message that is signed.
    std::memset(_block.data(), 0x5A, 32);
    _work.resize(BLOCK_SIZE);
    _decoded.resize(BLOCK_SIZE);
    // Key k is the 32 bytes from offset k, so neighbouring keys overlap and one buffer serves them
    // all. The 32 extra bytes keep the last key inside: with 30000 keys it covers 29999 to 30030.
    _read_keys.resize(_keys + 32);
    _write_keys.resize(_keys + 32);
    Pseudorandom(SEED_READ_KEYS, _read_keys);
    Pseudorandom(SEED_WRITE_KEYS, _write_keys);
    uint8_t other_public[32], other_secret[64], x_public[32], x_secret[32];
    crypto_sign_ed25519_seed_keypair(_public_key, _secret_key, _block.data());
    crypto_sign_ed25519_seed_keypair(other_public, other_secret, _block.data() + 1000);
    // The box step needs Curve25519 keys, so both Ed25519 keys are converted before the shared key
    // is derived once, outside the measurements.
    if(crypto_sign_ed25519_pk_to_curve25519(x_public, other_public) != 0 ||
       crypto_sign_ed25519_sk_to_curve25519(x_secret, _secret_key) != 0 ||
       crypto_box_beforenm(_shared, x_public, x_secret) != 0)
        std::memset(_shared, 0, sizeof(_shared));
    crypto_sign_ed25519_detached(_signature, nullptr, _block.data(), 32, _secret_key);
    // The index keeps the threads' stores apart, and what an earlier run left under the same name
    // is removed first.
    _path = setting.folder + "/test_db_" + std::to_string(index);
    (void)os::File::RemovePath(rt::String_Ref(_path));
    if(index > 0)
        return os::File::CopyPath(rt::String_Ref(_path), rt::String_Ref(run.first_store));
    run.first_store = _path;
    if(!_store.Open(_path.c_str(), ext::ROCKSSTG_FASTEST))
        return false;
    // With 30000 keys this writes about 492 MB of values, so the stop flag is checked before each
    // one.
    for(uint32_t k = 0; k < _keys && !Stopped(run.stop); k++)
        (void)_store.Set(ext::SliceValue(&_read_keys[k], 32), ext::SliceValue(_block.data(), VALUE_SIZE));
    // Closed before the other threads copy its folder.
    _store.Close();
    return !Stopped(run.stop);
}

bool BenchmarkThread::Start()
{
    if(!_store.Open(_path.c_str(), ext::ROCKSSTG_DEFAULT, false, 2, 1))
        return false; // the thread still measures; the store's steps then do nothing
    return true;
}

void BenchmarkThread::pref_aes(uint32_t count)
{
    for(uint32_t i = 0; i < count; i++)
        (void)ext::ipp::Aes256EcbEncrypt(_block.data(), _block.data(), _work.data(), UNIT);
}

void BenchmarkThread::pref_hash256(uint32_t count)
{
    for(uint32_t i = 0; i < count; i++)
        (void)ext::ipp::Sha256(_block.data(), UNIT, _work.data());
}

void BenchmarkThread::pref_rocksdb_set(uint32_t count)
{
    for(uint32_t i = 0; i < count; i++)
    {
        // Advances before use, so after a reset the first key is 1 and key 0 comes last. Any _keys
        // steps in a row touch each key once; _keys must not be 0.
        _key_index = (_key_index + 1) % _keys;
        (void)_store.Set(ext::SliceValue(&_write_keys[_key_index], 32),
                         ext::SliceValue(_block.data(), VALUE_SIZE));
    }
}

// Uses the keys stored by Init. The set step writes under keys from another seed.
void BenchmarkThread::pref_rocksdb_get(uint32_t count)
{
    for(uint32_t i = 0; i < count; i++)
    {
        _key_index = (_key_index + 1) % _keys;
        (void)_store.Get(ext::SliceValue(&_read_keys[_key_index], 32), _value);
    }
}

void BenchmarkThread::_Step(int slot, uint32_t count)
{
    uint8_t* block = _block.data();
    uint8_t* work = _work.data();
    switch(slot)
    {
    case 0:
        for(uint32_t i = 0; i < count; i++)
        {
            const uint32_t crc = os::crc32(block, UNIT, 0);
            std::memcpy(work, &crc, sizeof(crc));
        }
        break;
    case 1:
        for(uint32_t i = 0; i < count; i++)
        {
            const uint64_t crc = os::crc64(block, UNIT, 0);
            std::memcpy(work, &crc, sizeof(crc));
        }
        break;
    case 2: pref_aes(count); break;
    case 3:
        for(uint32_t i = 0; i < count; i++)
            crypto_sign_ed25519_detached(_signature, nullptr, block, 32, _secret_key);
        break;
    case 4:
        for(uint32_t i = 0; i < count; i++)
            work[0] = uint8_t(crypto_sign_ed25519_verify_detached(_signature, block, 32, _public_key) == 0);
        break;
    case 5:
        for(uint32_t i = 0; i < count; i++)
            (void)crypto_box_detached_afternm(work, work + 64, block + 100, 32, block, _shared);
        // Puts 32 encrypted bytes at the start of the work buffer and the authentication tag at
        // offset 64; the nonce is the beginning of the block.
        break;
    case 6: pref_hash256(count); break;
    case 7:
        for(uint32_t i = 0; i < count; i++)
            (void)jxq::MrcRandomBytes(work, 32);
        break;
    // Leaves the stream in the work buffer, with its length and properties in the members, for
    // slot 9 to decode. No step that writes the work buffer may come between the two. One call is
    // one operation, matching the batch size of 1.
    case 8: _compressed = lzma::encode_stream(block, BLOCK_SIZE, _props, work, LZMA_CAPACITY); break;
    case 9:
        for(uint32_t i = 0; i < count; i++)
            (void)lzma::decode_stream(_props, work, _compressed, _decoded.data(), BLOCK_SIZE);
        break;
    case 12: pref_rocksdb_set(count); break;
    default: pref_rocksdb_get(count); break;
    }
}

// Runs on the measuring thread and takes the slots in SLOT_ORDER, while results are stored by
// slot: k = 10 measures slot 12, the writes.
void BenchmarkThread::_Measure()
{
    for(uint32_t k = 0; k < BENCHMARK_SLOTS; k++)
    {
        // The k-th measurement lasts until the controller has advanced the counter past k, also
        // when it did so before this thread got here.
        if(_run->stopped.load())
            break;
        const int slot = SLOT_ORDER[k];
        _key_index = 0;
        const int64_t start = NowMs();
        uint64_t rounds = 0;
        // The condition comes last, so at least one batch runs even when the controller is already
        // ahead.
        do
        {
            _Step(slot, ROUNDS[slot]);
            rounds++;
        } while(_run->measurement.load() <= k && !Stopped(_run->stop));
        // Counted as at least 1 ms, so that a finished measurement has a time to divide by.
        milliseconds[slot] = uint64_t(std::max<int64_t>(NowMs() - start, 1));
        operations[slot] = rounds * ROUNDS[slot];
        // The rest is read after the time was taken and is not counted: with 12000 of 30000 keys
        // read, 18000 more follow, continuing from the current key index.
        if(slot == SLOT_GET && operations[slot] < _keys) // the cached reads find every key read once
            pref_rocksdb_get(uint32_t(_keys - operations[slot]));
        // Joined after a stop as well, because the controller waits for all threads at this
        // barrier.
        _run->fence.Join();
    }
}

void BenchmarkThread::_Close()
{
    _store.Close();
    (void)os::File::RemovePath(rt::String_Ref(_path));
}

bool BenchmarkThread::Run(std::vector<BenchmarkThread>& threads, bool* stop, int32_t* stage,
                          const BenchmarkSetting& setting)
{
    static bool never = false;
    static int32_t unwatched = 0;
    // Replaces a null flag by one that stays false, so later code can read it without a check.
    stop = stop ? stop : &never;
    std::atomic_ref<int32_t> watched(stage ? *stage : unwatched);
    watched.store(STAGE_PREPARING);
    os::LogWrite("Initializing benchmark data ...", __FILE__, __LINE__, __func__, os::LOG_NORMAL);
    jxq::SystemClock machine;
    jxq::NetworkClock& clock = setting.clock ? *setting.clock : machine;
    const uint32_t count = uint32_t(threads.size());
    // One more party than threads, since the controller joins the barrier too.
    Benchmark run(count + 1);
    run.stop = stop;
    bool prepared = true;
    for(uint32_t i = 0; i < count && prepared; i++)
        prepared = threads[i].Init(run, i, setting) || !Stopped(stop);
    if(!prepared || Stopped(stop))
    {
        for(BenchmarkThread& thread : threads)
            thread._Close();
        return false;
    }
    watched.store(0);
    os::LogWrite((std::string("Runing Benchmark on ") + std::to_string(count) + " core(s) ...").c_str(),
                 __FILE__, __LINE__, __func__, os::LOG_NORMAL);
    for(BenchmarkThread& thread : threads)
    {
        (void)thread.Start();
        // The thread keeps a reference to its vector element, so the vector must not be resized
        // until the threads have ended.
        thread._thread.Create([&thread] { thread._Measure(); });
        thread._thread.SetPriority(5);
    }
    const std::atomic<bool> no_stop{false};
    for(int k = 0; k < BENCHMARK_SLOTS; k++)
    {
        // Sleeps in 20 slices of 50 ms, so a stop is noticed after one slice at most. The flag
        // given to the clock stays false; the caller's flag is checked here instead.
        for(uint32_t slept = 0; slept < MEASURE_MS && !Stopped(stop); slept += SLEEP_SLICE_MS)
            (void)clock.Sleep(SLEEP_SLICE_MS, no_stop);
        // Stored before the counter moves and before the barrier, so each thread sees the same
        // decision at its next round. A stop set after this line takes effect one round later.
        run.stopped.store(Stopped(stop));
        run.measurement.fetch_add(1);
        if(!run.stopped.load())
            watched.fetch_add(1);
        run.fence.Join();
        if(run.stopped.load())
            break;
    }
    const bool stopped = run.stopped.load();
    watched.store(stopped ? STAGE_STOPPED : STAGE_DONE);
    for(BenchmarkThread& thread : threads)
    {
        // The thread must have ended before its store is closed and removed.
        thread._thread.WaitForEnding();
        thread._Close();
    }
    return !stopped;
}

namespace
{
void RatesOf(const std::vector<BenchmarkThread>& threads, uint64_t rates[BENCHMARK_SLOTS])
{
    for(int slot = 0; slot < BENCHMARK_SLOTS; slot++)
    {
        uint64_t ops = 0, ms = 0;
        // Summing the times as well makes this the average rate of one thread: two threads with
        // 1000 operations in 1000 ms each give 2000 * 1000 / 2000 = 1000, not 2000.
        for(const BenchmarkThread& thread : threads)
            ops += thread.operations[slot], ms += thread.milliseconds[slot];
        rates[slot] = ms ? ops * 1000 / ms : 0;
    }
}
} // namespace

bool BenchmarkSingle(scoring* out, bool* stop, int32_t* stage, const BenchmarkSetting& setting)
{
    std::vector<BenchmarkThread> threads(1);
    const bool finished = BenchmarkThread::Run(threads, stop, stage, setting);
    // Filled after a stopped run too, with the rates measured so far.
    if(out)
    {
        RatesOf(threads, out->rates);
        out->score = scoring::compute_score(out->rates);
    }
    return finished;
}

bool BenchmarkMulticore(const scoring* single, multicore_scoring* out, bool* stop, int32_t* stage,
                        const BenchmarkSetting& setting)
{
    PhysicalProcessorCount counted = g_PhysicalProcessors.load();
    const int processors = counted ? counted() : os::GetNumberOfPhysicalProcessors();
    multicore_scoring answer = {};
    bool finished = true;
    // With fewer than two processors nothing is measured: each percentage is 99 and the single
    // score is taken over.
    if(processors < 2)
    {
        std::memset(answer.percent, 99, sizeof(answer.percent));
        answer.threads = 1;
        answer.score = single ? single->score : 0;
    }
    else
    {
        const size_t count = size_t(processors);
        std::vector<BenchmarkThread> threads(count);
        finished = BenchmarkThread::Run(threads, stop, stage, setting);
        uint64_t rates[BENCHMARK_SLOTS];
        RatesOf(threads, rates);
        for(int slot = 0; slot < BENCHMARK_SLOTS; slot++)
        {
            const double base = single ? double(single->rates[slot]) : 0;
            // Rounds by adding one half before the cast cuts off the fraction: 846 against 1000
            // gives 85.1, stored as 85. A missing or zero single rate gives 99.
            const double percent = base > 0 ? double(rates[slot]) / base * 100 + 0.5 : 99;
            answer.percent[slot] = uint8_t(std::min(99.0, percent));
        }
        answer.threads = uint16_t(processors);
        // The rates are per thread, so the score is multiplied by the number of threads.
        answer.score = int32_t(processors) * scoring::compute_score(rates);
    }
    if(out)
        *out = answer;
    return finished;
}
} // namespace osn::_details

using namespace osn;

namespace
{
_details::BenchmarkSetting NodeSetting()
{
    _details::BenchmarkSetting setting;
    // Without a node the setting keeps its default folder, the working directory.
    if(QuorvelFullNode* node = g_pQuorvelNode.load())
        setting.folder =
            std::string(node->GetCacheDirectory().Begin(), size_t(node->GetCacheDirectory().GetLength()));
    return setting;
}
} // namespace

extern "C"
{
    bool osn_sys_benchmark(_details::scoring* out, bool* stop, int32_t* stage)
    {
        return _details::BenchmarkSingle(out, stop, stage, NodeSetting());
    }

    bool osn_sys_benchmark_multicore(const _details::scoring* single, _details::multicore_scoring* out,
                                     bool* stop, int32_t* stage)
    {
        return _details::BenchmarkMulticore(single, out, stop, stage, NodeSetting());
    }
}
