// Hashing a 64 MiB file before it is offered: ours (a fresh modification time each round, so the
// cache never answers) beside OpenSSL's SHA-256 over the same 64 KiB chunks read the same way.
// The file stays in the page cache, so both measure the digest and the reads.
#include "qmx_vyra/src/replica/peer_tunnels/peer_tunnels_core.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr uint64_t FILE_SIZE = 64ull << 20;
constexpr uint64_t CHUNK = 65536;

struct HashedFile
{
    testing_support::TempFolder folder;
    std::string path = folder / "offered.bin";
    HashedFile()
    {
        std::string chunk(CHUNK, '\0');
        for(uint64_t i = 0; i < CHUNK; i++)
            chunk[i] = char(i * 2654435761u >> 13);
        std::ofstream out(path, std::ios::binary);
        for(uint64_t done = 0; done < FILE_SIZE; done += CHUNK)
            out << chunk;
    }
};

HashedFile& File()
{
    static HashedFile file;
    return file;
}

void BM_ComputeFileHash(benchmark::State& state)
{
    const std::string& path = File().path;
    int64_t second = 1'000'000'000;
    for(auto _ : state)
    {
        const struct timespec times[2] = {{second, 0}, {second, 0}};
        second++;
        (void)::utimensat(AT_FDCWD, path.c_str(), times, 0);
        osn::FileHash hash;
        benchmark::DoNotOptimize(osn::PeerTunnelsCore::ComputeFileHash(path.c_str(), hash, nullptr));
    }
    state.SetBytesProcessed(int64_t(state.iterations() * FILE_SIZE));
}

void BM_OpenSslSha256Chunks(benchmark::State& state)
{
    const std::string& path = File().path;
    std::vector<uint8_t> buffer(CHUNK);
    for(auto _ : state)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EVP_MD_CTX* sha = EVP_MD_CTX_new();
        EVP_DigestInit_ex(sha, EVP_sha256(), nullptr);
        for(ssize_t got; (got = ::read(fd, buffer.data(), CHUNK)) > 0;)
            EVP_DigestUpdate(sha, buffer.data(), size_t(got));
        uint8_t digest[32];
        unsigned int length = 0;
        EVP_DigestFinal_ex(sha, digest, &length);
        EVP_MD_CTX_free(sha);
        ::close(fd);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * FILE_SIZE));
}

BENCHMARK(BM_ComputeFileHash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslSha256Chunks)->Unit(benchmark::kMillisecond);
} // namespace
