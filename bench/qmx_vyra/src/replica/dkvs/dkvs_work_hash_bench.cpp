// The proof of work's hash loop: one work value per nonce over a task's 60 bytes, beside OpenSSL's
// one-shot SHA-256 and libsodium's crypto_hash_sha256 of the same 60 bytes with the nonce written
// into them, nonce after nonce.
#include "qmx_vyra/src/replica/dkvs/dkvs_work.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_work_hash.h"

#include <benchmark/benchmark.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <cstring>

namespace
{
struct Task
{
    osn::HashValue blob_id;
    int64_t timestamp = 1700000000000, work_time = 1700000000123;
    uint32_t blob_size = 1056;
    uint8_t message[osn::DkvsWork::MESSAGE_SIZE];

    Task()
    {
        for(uint32_t i = 0; i < 32; i++)
            blob_id.Bytes[i] = uint8_t(i * 31 + 7);
        osn::DkvsWork::WriteMessage(message, 0, timestamp, blob_size, blob_id, work_time);
    }
};

uint64_t FirstWord(const uint8_t* digest)
{
    uint64_t value;
    std::memcpy(&value, digest, 8);
    return value;
}

void WorkHash_Quorvel(benchmark::State& state)
{
    Task task;
    const osn::DkvsWorkHash hash(task.timestamp, task.blob_size, task.blob_id, task.work_time);
    uint64_t nonce = 0;
    for(auto _ : state)
        benchmark::DoNotOptimize(hash.ValueOf(nonce++));
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(osn::DkvsWorkHash::HasShaExtensions() ? "SHA extensions" : "OpenSSL");
}

// A one-shot SHA-256 of the 60 bytes with each nonce written in.
template <typename SHA256_ONE_SHOT> void OneShotLoop(benchmark::State& state, SHA256_ONE_SHOT&& sha256)
{
    Task task;
    uint64_t nonce = 0;
    uint8_t digest[32];
    for(auto _ : state)
    {
        std::memcpy(task.message, &nonce, 8);
        nonce++;
        sha256(task.message, sizeof(task.message), digest);
        benchmark::DoNotOptimize(FirstWord(digest));
    }
    state.SetItemsProcessed(state.iterations());
}

void WorkHash_OpenSSL(benchmark::State& state)
{
    OneShotLoop(state, [](const uint8_t* m, size_t n, uint8_t* d) { SHA256(m, n, d); });
}

void WorkHash_Libsodium(benchmark::State& state)
{
    OneShotLoop(state, [](const uint8_t* m, size_t n, uint8_t* d) { crypto_hash_sha256(d, m, n); });
}
} // namespace

BENCHMARK(WorkHash_Quorvel);
BENCHMARK(WorkHash_OpenSSL);
BENCHMARK(WorkHash_Libsodium);
