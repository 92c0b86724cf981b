// The relay swarm's costs against their floors: a nonce-search trial against a bare loop of
// OpenSSL's SHA-256 over the same 64 bytes; a received 500-byte push through the swarm's receive
// road into an in-memory store against checking its proof of work alone; and the store's Put on
// RocksDB (a look-up, a pooled copy, the graph and two writes) against one RocksDB write batch of
// the same two entries.
#include "Nubo/core/ext/rocksdb/rocks_storage.h"
#include "qmx_net/src/mrc/mrc_pow.h"
#include "qmx_net/src/mrc/mrc_relay_store.h"
#include "qmx_net/src/mrc/mrc_swarm.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/storage/in_memory_storage_factory.h"
#include "qmx_net/src/storage/unified_storage_factory.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_net/src/mrc/proven_pushes.h"
#include "tests/qmx_net/src/mrc/relay_messages.h"
#include "tests/support/setup_step.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <rocksdb/write_batch.h>

#include <cstring>
#include <vector>

namespace
{
// Times three layers of the relay swarm, each beside a floor that does only the unavoidable part
// of the work: one hash trial, one proof check, one write batch. Databases, swarms and messages
// are set up before the timed loops, and inner scopes destroy the swarm and the store before the
// core stops and the factory is released. The push benchmarks draw on the same ProvenPushes
// helper, and the store benchmarks on Serials, which gives each write a new message.
constexpr uint64_t NO_HIT = uint64_t(1) << 62; // a target no trial of the run meets

// The nonce is handed over beside the buffer and rises by one per trial, as in a search. With a
// target that is not met, each iteration is a failed trial, the case a search spends nearly all
// its time on.
void NonceTrial_Quorvel(benchmark::State& state)
{
    jxq::MrcPowDifficulty d;
    d.Set(NO_HIT);
    uint8_t buffer[64] = {1, 2, 3};
    uint64_t nonce = 0;
    for(auto _ : state)
        benchmark::DoNotOptimize(d.IsFulfilled(buffer, nonce++));
    state.SetItemsProcessed(state.iterations());
}

// The nonce goes into the first 8 of the 64 bytes. SHA-256 pads 64 bytes to 128, so each trial
// costs two compression blocks. The context has to be initialised again each time, because
// EVP_DigestFinal_ex ends the digest.
void NonceTrial_OpenSSL(benchmark::State& state)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    uint8_t buffer[64] = {1, 2, 3}, digest[32];
    unsigned int length = 0;
    uint64_t nonce = 0;
    for(auto _ : state)
    {
        std::memcpy(buffer, &nonce, 8);
        nonce++;
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        EVP_DigestUpdate(ctx, buffer, 64);
        EVP_DigestFinal_ex(ctx, digest, &length);
        benchmark::DoNotOptimize(digest[31]);
    }
    EVP_MD_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
}

using mrc_bench::PUSHES;

const std::vector<std::vector<uint8_t>>& Pushes(int64_t now) { return mrc_bench::ProvenPushes(now); }

// Hands the pushes straight to the swarm's OnRecv, past the core's dispatcher. They are passed as
// const bytes, so the shared vectors need no copy per iteration.
void RecvPush_Quorvel(benchmark::State& state)
{
    fabric::Fabric net{1};
    // Set before the core is added and started, so that tracing adds nothing to the run.
    net.tracing = false;
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    core.Start("a", 5000, {}, jxq::NETSVC_SMB);
    // Outlives the swarm, which is given it in Init; the scope below ends first, and only then is
    // the factory released.
    jxq::itfc::StorageFactory* factory = jxq::AllocateMemoryStorageFactory();
    {
        // The callback answers true without looking at the message, so no unsealing enters the
        // cost.
        jxq::MrcMessageRelaySwarm swarm(core,
                                        [](const jxq::MrcMessage*, jxq::MrcRecvContext&) { return true; });
        const jxq::DhtAddress address = {{1}};
        swarm.Init(core._GetSwarmBroadcast()->Join(address, 6, "relay"), factory, true);
        const auto& pushes = Pushes(core.GetNetworkTime());
        jxq::PacketRecvContext context;
        context.sender = fabric::Endpoint("10.0.0.2", 5000);
        int i = 0;
        for(auto _ : state)
        {
            // The run is registered with exactly PUSHES iterations, so each push arrives once and
            // none comes as a repeat of an earlier one.
            const std::vector<uint8_t>& p = pushes[i++ % PUSHES];
            swarm.OnRecv(p.data(), uint32_t(p.size()), context, false);
        }
        state.SetItemsProcessed(state.iterations());
    }
    core.Stop();
    factory->Release();
}

void RecvPush_IsValidPow(benchmark::State& state)
{
    // There is no core to ask for the network time here, so it is derived from the fabric's start
    // time.
    const auto& pushes = Pushes(fabric::ManualClock::WALL_START_MS + 100);
    int i = 0;
    for(auto _ : state)
    {
        // The message begins 2 bytes into the packet; the proof is checked on the message alone.
        const auto* m = reinterpret_cast<const jxq::MrcMessage*>(pushes[i++ % PUSHES].data() + 2);
        benchmark::DoNotOptimize(m->IsValidPow());
    }
    state.SetItemsProcessed(state.iterations());
}

// A message whose serial changes each time, so that every Put stores anew.
struct Serials
{
    mrc_test::RelayMessage m = mrc_test::MakeMessage({1'700'000'000'000, {}, 2, 0, 1, 2, false, 26, 12});
    uint64_t serial = 0;
    // Raises the serial, writes it over the last 8 bytes of the message and only then takes the
    // id, so that id and bytes belong together. The first message carries serial 1; the size stays
    // the same throughout.
    uint64_t Next()
    {
        serial++;
        std::memcpy(m.bytes.data() + m.bytes.size() - 8, &serial, 8);
        return m.Id();
    }
};

void StorePut_Quorvel(benchmark::State& state)
{
    // Declared first and so destroyed last, after the database files in it have been let go.
    testing_support::TempFolder dir;
    jxq::SystemClock clock;
    jxq::itfc::StorageFactory* factory =
        jxq::AllocateUnifiedStorageFactory(dir / "relay", jxq::ROCKS_MERGE_ALL, "", "", jxq::ROCKS_MERGE_ALL);
    {
        const jxq::DhtAddress address = {{1}};
        jxq::MrcMessageRelayStore store(clock, nullptr);
        store.Init(factory->CreateMessageRelayStorage(&address, true));
        // The same millisecond as the time of the messages from Serials, so they are new to the
        // store however long the run takes.
        store.SetNow(1'700'000'000'000);
        Serials s;
        for(auto _ : state)
        {
            const uint64_t id = s.Next();
            benchmark::DoNotOptimize(store.Put(id, s.m.Get(), jxq::MrcMessageRelayStore::SOURCE_PEER));
        }
        state.SetItemsProcessed(state.iterations());
    }
    factory->Release();
}

// Writes what a stored message needs at the least: its bytes under the id, and its expiry under a
// key of time and id. Both go in one batch, which RocksDB applies as a whole or not at all.
void StorePut_RocksDBWriteBatch(benchmark::State& state)
{
    testing_support::TempFolder dir;
    ext::RocksStorage storage;
    // A database that fails to open is caught here, before the loop could time failing writes.
    testing_support::RequireSetup(
        storage.Open((dir.path + "/db").c_str(), ext::ROCKSSTG_DEFAULT, false, 2, 1), "open the database");
    ext::RocksDB packets, index;
    packets = storage.Get("pk", true);
    index = storage.Get("tmidx", true);
    Serials s;
    for(auto _ : state)
    {
        const uint64_t id = s.Next();
        // Two days after the message time: 1,700,000,000,000 + 172,800,000 = 1,700,172,800,000 ms.
        const int64_t expiry = 1'700'000'000'000 + 2 * 86400000LL;
        // All messages share one time, so the index keys differ by the id alone.
        const jxq::MrcTimeIndexKey key(s.m.Get()->GetEnvelope()->Time.GetMs(), id);
        rocksdb::WriteBatch batch;
        batch.Put(packets.GetCF(), rocksdb::Slice(reinterpret_cast<const char*>(&id), 8),
                  rocksdb::Slice(reinterpret_cast<const char*>(s.m.bytes.data()), s.m.bytes.size()));
        batch.Put(index.GetCF(), rocksdb::Slice(reinterpret_cast<const char*>(key.Bytes), key.SIZE),
                  rocksdb::Slice(reinterpret_cast<const char*>(&expiry), 8));
        // Default write options: the batch goes to the write-ahead log but is not synced to disk
        // on each write.
        benchmark::DoNotOptimize(packets.GetDB()->Write(rocksdb::WriteOptions(), &batch).ok());
    }
    state.SetItemsProcessed(state.iterations());
    // Both come before storage.Close, while the database they refer to is still open.
    packets.Empty();
    index.Empty();
    storage.Close();
}
} // namespace

BENCHMARK(NonceTrial_Quorvel);
BENCHMARK(NonceTrial_OpenSSL);
// Each run takes a fresh swarm and store; the first pays for the process's first packets.
BENCHMARK(RecvPush_Quorvel)->Iterations(PUSHES)->Repetitions(5)->ReportAggregatesOnly(true);
// The iteration count is left to the library here, so the loop may go round the pushes many times.
BENCHMARK(RecvPush_IsValidPow);
// Each call opens a database in a new folder, which grows by one message per iteration; the same
// holds for the write-batch floor.
BENCHMARK(StorePut_Quorvel);
BENCHMARK(StorePut_RocksDBWriteBatch);
