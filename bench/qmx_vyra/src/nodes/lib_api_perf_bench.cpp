// The benchmark's operations through our wrappers beside the raw libraries on the same data, so
// that the machine's score measures the machine and not the wrappers: AES-256-ECB and SHA-256
// against OpenSSL, CRC-32 against zlib, a RocksDB read against a bare Get, Ed25519 signing and
// verifying of 32 bytes against libsodium, LZMA of the benchmark's 20000-byte block against
// liblzma's raw LZMA1 at the same settings; and verifying and judging an update manifest against
// libsodium's verification alone.
#include "Nubo/core/ext/ipp/aes256_ecb.h"
#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/ext/rocksdb/rocks_standalone.h"
#include "Nubo/core/os/crc.h"
#include "qmx_net/src/mrc/mrc_keys.h"
#include "qmx_vyra/src/base/lzma.h"
#include "qmx_vyra/src/nodes/update_manifest.h"
#include "tests/qmx_vyra/support/liblzma_reference.h"
#include "tests/qmx_vyra/support/update_server_fake.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <rocksdb/db.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
// Runs each operation as a pair of benchmarks that prepare their input before the timed loop and
// repeat the operation inside it. The inputs come from fixed formulas or seeds, so both sides of a
// pair, and later runs, work on the same data. Results or output buffers go through DoNotOptimize,
// which keeps the compiler from dropping work whose result is not used. The LZMA decoders first
// encode the block themselves, then compare the last decoded output with it after the loop,
// outside the timing.
constexpr uint32_t UNIT = 1024;

std::vector<uint8_t> Block()
{
    std::vector<uint8_t> block(UNIT);
    // The bytes start 7, 138, 13 (269 modulo 256). As 131 is odd, each byte value appears exactly
    // once in every 256 bytes, so the block holds four identical rounds.
    for(uint32_t i = 0; i < UNIT; i++)
        block[i] = uint8_t(i * 131 + 7);
    return block;
}

void Aes256Ecb_Quorvel(benchmark::State& state)
{
    const std::vector<uint8_t> block = Block();
    std::vector<uint8_t> out(UNIT);
    for(auto _ : state)
    {
        // The block serves as both key and plaintext, as it does on the OpenSSL side, where the
        // key is its first 32 bytes.
        bool ok = ext::ipp::Aes256EcbEncrypt(block.data(), block.data(), out.data(), UNIT);
        benchmark::DoNotOptimize(ok);
    }
}

void Aes256Ecb_OpenSsl(benchmark::State& state)
{
    const std::vector<uint8_t> block = Block();
    std::vector<uint8_t> out(UNIT);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    for(auto _ : state)
    {
        // Setting the key again in each pass puts the key expansion inside the timing, while the
        // context itself is allocated only once.
        EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, block.data(), nullptr);
        // This must follow the init call, since setting the cipher can restore padding. With
        // padding off the length must be a multiple of 16; 1024 bytes are 64 whole blocks, which
        // the update call writes out in full, so no final call is needed.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, out.data(), &len, block.data(), int(UNIT));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
}

void Sha256_Quorvel(benchmark::State& state)
{
    const std::vector<uint8_t> block = Block();
    uint8_t digest[32];
    for(auto _ : state)
    {
        bool ok = ext::ipp::Sha256(block.data(), UNIT, digest);
        benchmark::DoNotOptimize(ok);
    }
}

void Sha256_OpenSsl(benchmark::State& state)
{
    const std::vector<uint8_t> block = Block();
    uint8_t digest[32];
    for(auto _ : state)
        benchmark::DoNotOptimize(SHA256(block.data(), UNIT, digest));
}

void Crc32_Quorvel(benchmark::State& state)
{
    const std::vector<uint8_t> block = Block();
    for(auto _ : state)
        benchmark::DoNotOptimize(os::crc32(block.data(), UNIT, 0));
}

void Crc32_Zlib(benchmark::State& state)
{
    const std::vector<uint8_t> block = Block();
    // Unqualified, this is zlib's function, which takes the starting value first; os::crc32 above
    // gets its 0 last.
    for(auto _ : state)
        benchmark::DoNotOptimize(crc32(0, block.data(), UNIT));
}

// A store of 1000 values of 16 KiB, read at keys that cycle through it.
struct ReadStore
{
    // Declared before the store, so that on destruction the store goes first and its folder after
    // it.
    testing_support::TempFolder folder;
    ext::RocksDBStandalone store;
    std::vector<std::string> keys;
    ReadStore()
    {
        (void)store.Open((folder / "db").c_str(), ext::ROCKSSTG_DEFAULT);
        const std::string value(16384, 'v');
        // The keys run from key0 to key7911081 and are all distinct, so the store holds 1000
        // values, about 16 MB in total.
        for(int i = 0; i < 1000; i++)
        {
            keys.push_back("key" + std::to_string(i * 7919));
            (void)store.Set(keys.back(), value);
        }
    }
};

void RocksDbGet_Quorvel(benchmark::State& state)
{
    // Each run of this function fills a new store before the loop starts, so the writes stay out
    // of the timing.
    ReadStore db;
    std::string value;
    size_t i = 0;
    for(auto _ : state)
    {
        bool ok = db.store.Get(db.keys[i++ % db.keys.size()], value);
        benchmark::DoNotOptimize(ok);
    }
}

void RocksDbGet_Bare(benchmark::State& state)
{
    ReadStore db;
    std::string value;
    size_t i = 0;
    // Built once outside the loop, so that the bare side pays only for the read itself.
    const rocksdb::ReadOptions options;
    for(auto _ : state)
    {
        rocksdb::Status status =
            db.store.GetDB()->Get(options, db.store.GetCF(), db.keys[i++ % db.keys.size()], &value);
        benchmark::DoNotOptimize(status.ok());
    }
}

// The two literals join without a line break. The signature covers these exact bytes, so both
// benchmarks must sign and verify this one string, and a changed character changes what is signed.
const std::string MANIFEST =
    R"({"release":"notes","global_swarm_address":"0123456789abcdef0123456789abcdef01234567",)"
    R"("macos":{"latest":"1.3.0","minimum":"1.1","deprecated":"1.0;0.9","coverage":0.5}})";

void ManifestVerifyAndJudge_Quorvel(benchmark::State& state)
{
    vyra_testing::ManifestSigner signer(5);
    const std::string file = signer.SignatureFile(MANIFEST);
    // The lookup holds the signer by reference, so the signer must live as long as the lookup
    // does. It accepts one key only, compared over all 32 bytes.
    const osn::TrustedSignerLookup trusted = [&](const uint8_t key[32])
    { return std::memcmp(key, signer.public_key, 32) == 0; };
    // 1.2.3 lies between the manifest's minimum of 1.1 and its latest of 1.3.0, and is not among
    // the deprecated versions.
    const osn::VersionNumbers client = osn::VersionNumbers::Parse("1.2.3", 0);
    jxq::DhtAddress node_id;
    node_id.RandomFromSeed(3);
    for(auto _ : state)
    {
        // Verification takes the signature as the text of a signature file, where the libsodium
        // side below gets the raw 64 bytes. The judging that follows is given the manifest text
        // again, so its cost adds to the same iteration.
        bool ok = osn::VerifyUpgradeManifest(MANIFEST, file, trusted);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(osn::JudgeUpgradeManifest(MANIFEST, client, node_id).status);
    }
}

void ManifestVerify_Libsodium(benchmark::State& state)
{
    vyra_testing::ManifestSigner signer(5);
    unsigned char signature[64];
    crypto_sign_ed25519_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(MANIFEST.data()),
                                 MANIFEST.size(), signer.secret_key);
    for(auto _ : state)
        benchmark::DoNotOptimize(crypto_sign_ed25519_verify_detached(
            signature, reinterpret_cast<const unsigned char*>(MANIFEST.data()), MANIFEST.size(),
            signer.public_key));
}
// Keys of a fixed seed and the signature of the 32 bytes each side signs and verifies.
struct SigningKeys
{
    unsigned char public_key[32], secret_key[64], signature[64];
    // The initializer runs before the constructor's body, which needs these bytes twice: the first
    // 32 are the key pair's seed and also the message that is signed.
    std::vector<uint8_t> message = Block();

    SigningKeys()
    {
        crypto_sign_ed25519_seed_keypair(public_key, secret_key, message.data());
        crypto_sign_ed25519_detached(signature, nullptr, message.data(), 32, secret_key);
    }
};

void Ed25519Sign_Quorvel(benchmark::State& state)
{
    const SigningKeys keys;
    jxq::ED_PrivateKey key;
    // All 64 bytes are copied, because libsodium's secret key is the seed followed by the public
    // key.
    std::memcpy(key.Bytes, keys.secret_key, sizeof(keys.secret_key));
    uint8_t signature[64];
    for(auto _ : state)
    {
        key.Sign(keys.message.data(), 32, signature);
        benchmark::DoNotOptimize(signature);
    }
}

void Ed25519Sign_Libsodium(benchmark::State& state)
{
    const SigningKeys keys;
    unsigned char signature[64];
    for(auto _ : state)
    {
        crypto_sign_ed25519_detached(signature, nullptr, keys.message.data(), 32, keys.secret_key);
        benchmark::DoNotOptimize(signature);
    }
}

void Ed25519Verify_Quorvel(benchmark::State& state)
{
    const SigningKeys keys;
    jxq::PublicKey key;
    std::memcpy(key.Bytes, keys.public_key, 32);
    // The signature is valid for these 32 bytes, so the check runs to its end and is not cut short
    // by a malformed input.
    for(auto _ : state)
        benchmark::DoNotOptimize(jxq::VerifySignature(key, keys.message.data(), 32, keys.signature));
}

void Ed25519Verify_Libsodium(benchmark::State& state)
{
    const SigningKeys keys;
    for(auto _ : state)
        benchmark::DoNotOptimize(
            crypto_sign_ed25519_verify_detached(keys.signature, keys.message.data(), 32, keys.public_key));
}

// As the benchmark's block: pseudorandom bytes with a run of zeros every 300 bytes, as long as the
// run's first byte.
const std::string& LzmaBlock()
{
    static const std::string block = []
    {
        constexpr size_t SIZE = 20000, SLICE = 300;
        std::mt19937 gen(11);
        std::string b(SIZE, '\0');
        for(char& c : b)
            c = char(gen());
        for(size_t at = 0; at < SIZE; at += SLICE)
            std::memset(&b[at], 0, std::min<size_t>(uint8_t(b[at]), SIZE - at));
        return b;
    }();
    return block;
}

constexpr size_t LZMA_CAPACITY = 19995; // the benchmark's: a block that does not shrink is not kept

void BlockLzmaEncode_Quorvel(benchmark::State& state)
{
    // Five bytes less than the 20000-byte input, so a result that fits is always smaller than the
    // block.
    std::string out(LZMA_CAPACITY, '\0');
    uint8_t props[osn::lzma::PROPS_SIZE];
    for(auto _ : state)
        benchmark::DoNotOptimize(
            osn::lzma::encode_stream(LzmaBlock().data(), LzmaBlock().size(), props, out.data(), out.size()));
    state.SetBytesProcessed(int64_t(state.iterations() * LzmaBlock().size()));
}

void BlockLzmaEncode_Liblzma(benchmark::State& state)
{
    // The extra 1024 bytes leave room for the end code and for output that grows.
    std::string out(LzmaBlock().size() + 1024, '\0');
    for(auto _ : state)
        benchmark::DoNotOptimize(vyra_testing::LiblzmaEncode(LzmaBlock(), out));
    state.SetBytesProcessed(int64_t(state.iterations() * LzmaBlock().size()));
}

void BlockLzmaDecode_Quorvel(benchmark::State& state)
{
    // The output has the block's exact length, which is how the decoder is told how much to
    // produce.
    std::string stream(LZMA_CAPACITY, '\0'), out(LzmaBlock().size(), '\0');
    uint8_t props[osn::lzma::PROPS_SIZE];
    // The properties come back apart from the stream, and the decoder needs both, along with the
    // size returned here.
    const size_t size =
        osn::lzma::encode_stream(LzmaBlock().data(), LzmaBlock().size(), props, stream.data(), stream.size());
    for(auto _ : state)
        benchmark::DoNotOptimize(
            osn::lzma::decode_stream(props, stream.data(), size, out.data(), out.size()));
    // A size of 0 means there was no stream to decode. The output started as zeros, so a decoder
    // that wrote nothing is caught by the comparison too.
    if(size == 0 || out != LzmaBlock())
        state.SkipWithError("the block did not come back");
    state.SetBytesProcessed(int64_t(state.iterations() * LzmaBlock().size()));
}

void BlockLzmaDecode_Liblzma(benchmark::State& state)
{
    std::string stream(LzmaBlock().size() + 1024, '\0'), out(LzmaBlock().size(), '\0');
    const size_t size = vyra_testing::LiblzmaEncode(LzmaBlock(), stream);
    for(auto _ : state)
        benchmark::DoNotOptimize(vyra_testing::LiblzmaDecode(stream, size, out));
    if(size == 0 || out != LzmaBlock())
        state.SkipWithError("the block did not come back");
    // Throughput counts the uncompressed bytes, so the encoding and decoding rates can be compared
    // directly.
    state.SetBytesProcessed(int64_t(state.iterations() * LzmaBlock().size()));
}
} // namespace

BENCHMARK(Aes256Ecb_Quorvel);
BENCHMARK(Aes256Ecb_OpenSsl);
BENCHMARK(Sha256_Quorvel);
BENCHMARK(Sha256_OpenSsl);
BENCHMARK(Crc32_Quorvel);
BENCHMARK(Crc32_Zlib);
BENCHMARK(RocksDbGet_Quorvel);
BENCHMARK(RocksDbGet_Bare);
BENCHMARK(ManifestVerifyAndJudge_Quorvel);
BENCHMARK(ManifestVerify_Libsodium);
BENCHMARK(Ed25519Sign_Quorvel);
BENCHMARK(Ed25519Sign_Libsodium);
BENCHMARK(Ed25519Verify_Quorvel);
BENCHMARK(Ed25519Verify_Libsodium);
BENCHMARK(BlockLzmaEncode_Quorvel);
BENCHMARK(BlockLzmaEncode_Liblzma);
BENCHMARK(BlockLzmaDecode_Quorvel);
BENCHMARK(BlockLzmaDecode_Liblzma);
