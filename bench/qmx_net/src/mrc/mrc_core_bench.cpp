// The relay core's costs against their floors: the media store's Save of 64 KiB and 1 MiB (hash,
// encrypt, hash the blob, find the record's nonce, store) against OpenSSL's AES-256-CBC over the
// padded media, two SHA-256 passes and a bare SHA-256 nonce search of the same difficulty; and a
// received 500-byte push through the core's dispatcher, the main swarm and the default handler
// (which tries to unseal it for the signed-in user) against checking its proof of work alone.
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/mrc/mrc_media_blob.h"
#include "qmx_net/src/mrc/mrc_media_core.h"
#include "qmx_net/src/mrc/mrc_pow.h"
#include "qmx_net/src/mrc/mrc_random.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/storage/in_memory_storage_factory.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_net/src/mrc/proven_pushes.h"
#include "tests/qmx_net/src/mrc/relay_users.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// A relay core with its media store on one fabric core, and a signed-in user.
struct OneRelay
{
    fabric::Fabric net{1};
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    jxq::itfc::StorageFactory* factory = jxq::AllocateMemoryStorageFactory();
    std::unique_ptr<mrc_test::RelayUser> user;

    OneRelay()
    {
        net.tracing = false;
        core.Start("a", 5000, {}, jxq::NETSVC_SMB | jxq::NETSVC_GDP | jxq::NETSVC_MRC);
        const jxq::DhtAddress address = {{1}};
        Relay().Init(core._GetSwarmBroadcast()->Join(address, 6, "relay"), factory, false);
        user = std::make_unique<mrc_test::RelayUser>("U", core, &Relay(), 1);
    }
    ~OneRelay()
    {
        user.reset();
        core.Stop();
        factory->Release();
    }
    jxq::MessageRelayCore& Relay() { return *core.GetMessageRelay(); }
};

std::string Media(size_t size)
{
    std::string m(size, '\0');
    for(size_t i = 0; i < size; i++)
        m[i] = char(i * 7 + i / 251);
    return m;
}

void Save_Quorvel(benchmark::State& state)
{
    OneRelay r;
    const std::string media = Media(size_t(state.range(0)));
    const jxq::GdpData data{uint32_t(media.size()), (uint8_t*)media.data()};
    for(auto _ : state)
    {
        jxq::MrcMediaOffloadItem item;
        benchmark::DoNotOptimize(r.Relay().SaveMedia(3, data, item, nullptr, 0));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// Fetched once, as the fastest use of OpenSSL 3 does: no look-up per call.
void Sha256(EVP_MD_CTX* ctx, const EVP_MD* md, const void* data, size_t length, uint8_t digest[32])
{
    unsigned int written = 0;
    EVP_DigestInit_ex2(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data, length);
    EVP_DigestFinal_ex(ctx, digest, &written);
}

// The same work on OpenSSL alone: key, encryption, blob hash and a nonce search whose trials are
// bare SHA-256 calls against the record's difficulty.
void Save_Floor(benchmark::State& state)
{
    const std::string media = Media(size_t(state.range(0)));
    EVP_MD* sha = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    std::string padded = media;
    padded.resize((media.size() + 15) / 16 * 16, '\0');
    std::string blob(padded.size(), '\0');
    jxq::MrcMediaOffload record{};
    record.size = uint32_t(padded.size()), record.DTL = 3;
    jxq::MrcPowDifficulty difficulty;
    difficulty.Set(jxq::_details::MrcMediaBlobPow::WorkValue(record));
    const uint8_t iv[16] = {};
    for(auto _ : state)
    {
        uint8_t key[32], hash[32], buffer[64] = {};
        Sha256(md, sha, media.data(), media.size(), key);
        int out = 0;
        EVP_EncryptInit_ex2(cipher, aes, key, iv, nullptr);
        EVP_CIPHER_CTX_set_padding(cipher, 0);
        EVP_EncryptUpdate(cipher, (uint8_t*)blob.data(), &out, (const uint8_t*)padded.data(),
                          int(padded.size()));
        Sha256(md, sha, blob.data(), blob.size(), hash);
        std::memcpy(buffer + 8, hash, 32);
        uint64_t nonce = 0;
        jxq::MrcRandomBytes(&nonce, sizeof(nonce));
        for(;; nonce++)
        {
            std::memcpy(buffer, &nonce, 8);
            uint8_t digest[32];
            Sha256(md, sha, buffer, sizeof(buffer), digest);
            if(difficulty.IsFulfilled(digest))
                break;
        }
        benchmark::DoNotOptimize(nonce);
    }
    EVP_CIPHER_CTX_free(cipher);
    EVP_MD_CTX_free(md);
    EVP_CIPHER_free(aes);
    EVP_MD_free(sha);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

using mrc_bench::PUSHES;

const std::vector<std::vector<uint8_t>>& Pushes(int64_t now) { return mrc_bench::ProvenPushes(now); }

void CoreRecvPush_Quorvel(benchmark::State& state)
{
    OneRelay r;
    const auto& pushes = Pushes(r.core.GetNetworkTime());
    jxq::PacketRecvContext context;
    context.sender = fabric::Endpoint("10.0.0.2", 5000);
    std::vector<uint8_t> packet;
    int i = 0;
    for(auto _ : state)
    {
        packet = pushes[i++ % PUSHES]; // the dispatcher may change the bytes in place
        r.core.OnRecv(packet.data(), uint32_t(packet.size()), context);
    }
    state.SetItemsProcessed(state.iterations());
}

void CoreRecvPush_IsValidPow(benchmark::State& state)
{
    const auto& pushes = Pushes(fabric::ManualClock::WALL_START_MS + 100);
    std::vector<uint8_t> packet;
    int i = 0;
    for(auto _ : state)
    {
        packet = pushes[i++ % PUSHES];
        benchmark::DoNotOptimize(reinterpret_cast<const jxq::MrcMessage*>(packet.data() + 2)->IsValidPow());
    }
    state.SetItemsProcessed(state.iterations());
}
} // namespace

// The nonce search's trials vary as a geometric draw: runs long enough to average them.
BENCHMARK(Save_Quorvel)->Arg(65536)->Arg(1048576)->MinTime(3);
BENCHMARK(Save_Floor)->Arg(65536)->Arg(1048576)->MinTime(3);
// Each run takes a fresh relay; the first pays for the process's first packets.
BENCHMARK(CoreRecvPush_Quorvel)->Iterations(PUSHES)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(CoreRecvPush_IsValidPow)->Iterations(PUSHES)->Repetitions(5)->ReportAggregatesOnly(true);
