// The file exchange's Download of 4096 bytes at random 4096-byte offsets of a 32 MiB file in a
// RocksDB paged store, against the least a reader must do for the same bytes: GetPaged of the page
// on the store and raw EVP AES-256-ECB of the 4096 bytes, with a context keyed once and one update
// per read.
#include "Nubo/core/ext/ipp/aes256_ecb.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/nfx/nfx.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/src/nfx/nfx_rocks_factory.h"
#include "tests/support/setup_step.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>

namespace
{
// Times random reads of one stored file in two ways, both on one fixture that is built on first
// use and kept until the program ends. The fixture starts a core, opens its file exchange on a
// RocksDB factory, stores the file and takes a second handle on the same family for the peer. Both
// loops draw offsets from the fixture's one generator, so a later run continues the random
// sequence rather than repeating it.
constexpr uint32_t FILE_SIZE = 32u << 20, READ = 4096;

struct StoredFile
{
    // Members are built in this order: core is a reference obtained from net, so net has to come
    // first.
    fabric::Fabric net{38};
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    nfx_test::RocksNfxFactory factory;
    jxq::NetFileX* nfx = nullptr;
    jxq::itfc::KVStore* store = nullptr; // the same family, for the peer
    jxq::HashValue hash{}, key{};
    std::mt19937 random{38};

    StoredFile()
    {
        net.tracing = false;
        testing_support::RequireSetup(core.Start("a", 5000, {}, jxq::NETSVC_GDP | jxq::NETSVC_SMB),
                                      "start the core");
        nfx = core.GetNetFileX();
        testing_support::RequireSetup(nfx && nfx->Init(&factory), "open the file store");
        store = factory.CreateNfxStorage();
        for(uint32_t i = 0; i < 32; i++)
            hash.Bytes[i] = uint8_t(i), key.Bytes[i] = uint8_t(0xA0 + i);
        std::string bytes(FILE_SIZE, '\0');
        // The product wraps at 32 bits and its top byte is kept: i = 1 gives 0x9E, i = 2 gives
        // 0x3C.
        for(uint32_t i = 0; i < FILE_SIZE; i++)
            bytes[i] = char(i * 2654435761u >> 24);
        std::vector<char> data(bytes.begin(), bytes.end());
        nfx->Set(hash, data);
        // Download is passed neither the key nor the file size; this record ties both to the hash.
        nfx->SetNetFileInfo(jxq::NetFileInfo::Create({}, hash, key, FILE_SIZE, "bench"));
    }
    ~StoredFile()
    {
        // The handle is released and the core stopped in the body, while the factory both came to
        // depend on is still alive.
        store->Release();
        core.Stop();
    }
    // There are 8192 slots, so a draw of 8195 gives slot 3, offset 12288. The last slot ends
    // exactly at the end of the file.
    uint64_t Offset() { return uint64_t(random() % (FILE_SIZE / READ)) * READ; }
};

StoredFile& File()
{
    static StoredFile file;
    return file;
}

void Download_Quorvel(benchmark::State& state)
{
    StoredFile& f = File();
    std::string out(READ, '\0');
    for(auto _ : state)
        if(f.nfx->Download(f.hash, f.Offset(), READ, out.data()) != READ)
            state.SkipWithError("short read");
    state.SetBytesProcessed(int64_t(state.iterations()) * READ);
}

void Download_GetPagedEvp(benchmark::State& state)
{
    StoredFile& f = File();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex2(ctx, cipher, f.key.Bytes, nullptr, 0, nullptr);
    // With padding on, a decrypting update holds back its last block, and the first read would
    // yield 4080 bytes instead of 4096.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::string page, out(READ, '\0');
    constexpr uint64_t PAGE = jxq::itfc::KVStore::PAGE_SIZE;
    for(auto _ : state)
    {
        const uint64_t offset = f.Offset();
        uint32_t total = 0;
        const jxq::itfc::KVStoreKey got =
            f.store->GetPaged(jxq::itfc::KVStoreKey::Of(f.hash), uint32_t(offset / PAGE), page, &total);
        int written = 0;
        auto* o = reinterpret_cast<unsigned char*>(out.data());
        // The size is checked before the cipher runs, so an empty or short page is reported and
        // not read past its end.
        if(got.Size < offset % PAGE + READ ||
           EVP_CipherUpdate(ctx, o, &written, got.Data + offset % PAGE, int(READ)) != 1)
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * READ);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}
} // namespace

BENCHMARK(Download_Quorvel);
BENCHMARK(Download_GetPagedEvp);
