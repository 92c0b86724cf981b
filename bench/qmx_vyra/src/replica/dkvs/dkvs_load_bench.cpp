// A public value of 4 KiB read back from the replicated store: from its deciphered copy (a
// cached LoadPublic) beside deciphering its blob (the same load told to pass the cache by).
// Both read RocksDB: the copy from the cache's table, the blob from the blob table.
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_lone_store.h"

#include "Nubo/core/os/log.h"
#include "qmx_net/src/mrc/mrc_root_seed.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
struct Saved
{
    dkvs_test::LoneStore s;
    jxq::MrcDataKey owner;
    osn::DkvsStoreCore::ValueSecret secret;
    const std::string value = std::string(4096, 'v');

    Saved()
    {
        os::_details::SetLogWriteFunction([](const char*, const char*, int, const char*, int, void*) {},
                                          nullptr);
        s.net.tracing = false;
        if(!s.Start())
            std::abort();
        jxq::MrcRootSecretSeed seed;
        std::memset(seed.Bytes, 7, sizeof(seed.Bytes));
        jxq::MrcKeyPair pair;
        if(!seed.DeriveDataKeypair("PublicData", pair))
            std::abort();
        std::memcpy(owner.Bytes, pair.GetPublicKey().Bytes, sizeof(owner.Bytes));
        std::memset(secret.Bytes, 7, sizeof(secret.Bytes));
        s.store->SavePublic(1, pair, s.core.GetNetworkTime(), value.data(), uint32_t(value.size()), secret,
                            1);
        s.Work();
    }
    void Load(benchmark::State& state, bool through_cache)
    {
        std::string out;
        for(auto _ : state)
        {
            if(!s.store->LoadPublic(1, owner, secret, out, nullptr, nullptr, true, false, !through_cache) ||
               out.size() != value.size())
                state.SkipWithError("not loaded");
            benchmark::DoNotOptimize(out.data());
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(value.size()));
    }
};

Saved& Store()
{
    static Saved saved;
    return saved;
}

void BM_LoadPublicCached(benchmark::State& state) { Store().Load(state, true); }
void BM_LoadPublicDeciphering(benchmark::State& state) { Store().Load(state, false); }
BENCHMARK(BM_LoadPublicCached);
BENCHMARK(BM_LoadPublicDeciphering);
} // namespace
