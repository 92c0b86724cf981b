// AES-256-ECB without padding, ours against raw EVP on the same bytes, 4 KiB (a read of the file
// exchange) and 256 KiB (a whole stored page). The peer keys its context once and runs one update
// per call, the least a caller of EVP does for a run of whole blocks under one key.
#include "Nubo/core/ext/ipp/aes256_ecb.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

namespace
{
const uint8_t KEY[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                         0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                         0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};

void Sizes(benchmark::internal::Benchmark* b) { b->Arg(4096)->Arg(262144); }

template <typename RUN> void Loop(benchmark::State& state, RUN&& run)
{
    const uint32_t n = uint32_t(state.range(0));
    std::vector<uint8_t> in(n, 0x5A), out(n);
    for(auto _ : state)
    {
        if(!run(in.data(), out.data(), n))
            state.SkipWithError("cipher failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void Ours(benchmark::State& state, bool encrypt)
{
    Loop(state,
         [encrypt](const uint8_t* in, uint8_t* out, uint32_t n)
         {
             return encrypt ? ext::ipp::Aes256EcbEncrypt(KEY, in, out, n)
                            : ext::ipp::Aes256EcbDecrypt(KEY, in, out, n);
         });
}

void Evp(benchmark::State& state, bool encrypt)
{
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex2(ctx, cipher, KEY, nullptr, encrypt, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Loop(state,
         [ctx](const uint8_t* in, uint8_t* out, uint32_t n)
         {
             int written = 0;
             return EVP_CipherUpdate(ctx, out, &written, in, int(n)) == 1 && uint32_t(written) == n;
         });
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}

void EcbDecrypt_Quorvel(benchmark::State& state) { Ours(state, false); }
void EcbDecrypt_Evp(benchmark::State& state) { Evp(state, false); }
void EcbEncrypt_Quorvel(benchmark::State& state) { Ours(state, true); }
void EcbEncrypt_Evp(benchmark::State& state) { Evp(state, true); }
} // namespace

BENCHMARK(EcbDecrypt_Quorvel)->Apply(Sizes);
BENCHMARK(EcbDecrypt_Evp)->Apply(Sizes);
BENCHMARK(EcbEncrypt_Quorvel)->Apply(Sizes);
BENCHMARK(EcbEncrypt_Evp)->Apply(Sizes);
