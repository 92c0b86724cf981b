// The heavy sealing of a views chunk (a 30-byte record in 256 KiB, 32 passes of AES-256-CBC)
// beside 32 raw OpenSSL EVP passes over the same 256 KiB: sealing must pass over every byte, so it
// should stay close to the raw passes; opening decrypts only the blocks the record needs. Then a
// passcode sign-in (searching a views file of 1 or 8 chunks whose last chunk opens) beside the raw
// passes a full decryption of as many chunks would take.
#include "qmx_vyra/src/nodes/heavy_cipher.h"
#include "qmx_vyra/src/nodes/local_user_files.h"
#include "qmx_vyra/src/nodes/sec_chunked_file.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

namespace
{
constexpr uint32_t SIZE = osn::VIEW_CHUNK_SIZE, ROUNDS = osn::VIEW_CHUNK_ROUNDS;
const uint8_t KEY[32] = {1, 2, 3, 4, 5, 6, 7, 8};
const uint8_t RECORD[30] = {9, 8, 7};

// 32 passes of AES-256-CBC over the block with one EVP context, as the cipher's best direct use.
void RawPasses(std::vector<uint8_t>& block, int passes, bool encrypt)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    uint8_t iv[16] = {};
    int len = 0;
    for(int pass = 0; pass < passes; pass++)
    {
        iv[0] = uint8_t(pass);
        EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, KEY, iv, encrypt);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CipherUpdate(ctx, block.data(), &len, block.data(), int(block.size()));
    }
    EVP_CIPHER_CTX_free(ctx);
}

void SealChunk_Quorvel(benchmark::State& state)
{
    std::vector<uint8_t> out;
    for(auto _ : state)
    {
        bool ok = osn::HeavyEncrypt(KEY, 32, out, RECORD, sizeof(RECORD), ROUNDS, SIZE);
        benchmark::DoNotOptimize(ok);
    }
}

void SealChunk_RawEvp(benchmark::State& state)
{
    std::vector<uint8_t> block(SIZE, 0x5A);
    for(auto _ : state)
    {
        RawPasses(block, ROUNDS, true);
        benchmark::DoNotOptimize(block.data());
    }
}

void OpenChunk_Quorvel(benchmark::State& state)
{
    std::vector<uint8_t> sealed, out;
    osn::HeavyEncrypt(KEY, 32, sealed, RECORD, sizeof(RECORD), ROUNDS, SIZE);
    for(auto _ : state)
    {
        bool ok = osn::HeavyDecrypt(KEY, 32, out, sealed.data(), SIZE, ROUNDS);
        if(!ok)
            state.SkipWithError("the chunk did not open");
    }
}

void OpenChunk_RawEvp(benchmark::State& state)
{
    std::vector<uint8_t> block(SIZE, 0x5A);
    for(auto _ : state)
    {
        RawPasses(block, ROUNDS, false);
        benchmark::DoNotOptimize(block.data());
    }
}

// A views file of n chunks in a temporary folder; the passcode opens the last one.
void PasscodeSignIn_Quorvel(benchmark::State& state)
{
    const int chunks = int(state.range(0));
    testing_support::TempFolder folder;
    osn::HashValue mine, others;
    std::memset(mine.Bytes, 1, 32);
    std::memset(others.Bytes, 2, 32);
    osn::SecChunkedFile file;
    osn::ProtectedView view;
    std::memset(view.seed, 3, sizeof(view.seed));
    view.view = 0;
    for(int i = 0; i < chunks; i++)
    {
        std::vector<uint8_t> sealed;
        const osn::HashValue& key = i == chunks - 1 ? mine : others;
        osn::HeavyEncrypt(key.Bytes, 32, sealed, &view, sizeof(view), ROUNDS, SIZE);
        file.Append(std::move(sealed));
    }
    const std::string path = folder / "views";
    file.Save(path);
    for(auto _ : state)
    {
        osn::ProtectedView out;
        if(!osn::DecryptViews(path, mine, out))
            state.SkipWithError("the views did not open");
    }
}

void PasscodeSignIn_RawEvp(benchmark::State& state)
{
    std::vector<uint8_t> block(SIZE, 0x5A);
    for(auto _ : state)
    {
        for(int i = 0; i < state.range(0); i++)
            RawPasses(block, ROUNDS, false);
        benchmark::DoNotOptimize(block.data());
    }
}
} // namespace

BENCHMARK(SealChunk_Quorvel)->Unit(benchmark::kMicrosecond);
BENCHMARK(SealChunk_RawEvp)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenChunk_Quorvel)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenChunk_RawEvp)->Unit(benchmark::kMicrosecond);
BENCHMARK(PasscodeSignIn_Quorvel)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(PasscodeSignIn_RawEvp)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);
