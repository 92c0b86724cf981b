// Base64 and Crockford Base32 of 32-byte keys, 1 kB values and 64 kB blobs, into reused strings,
// against Abseil's Base64Escape and Base64Unescape. Abseil has no Base32: the Base32 rows set ours
// beside its Base64 of the same bytes, which writes 4 characters for 3 bytes where Base32 writes 8
// for 5, so the peer does less work there.
#include "Nubo/core/os/codec/base32.h"
#include "Nubo/core/os/codec/encoding.h"

#include <absl/strings/escaping.h>
#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace
{
std::string RandomBytes(int64_t n)
{
    std::mt19937_64 rng{uint64_t(n)};
    std::string bytes(size_t(n), '\0');
    for(char& c : bytes)
        c = char(rng());
    return bytes;
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for(int64_t n : {32, 1024, 65536})
        b->Arg(n);
}

void Base64Encode_Quorvel(benchmark::State& state)
{
    std::string bytes = RandomBytes(state.range(0));
    rt::String out;
    for(auto _ : state)
        benchmark::DoNotOptimize(os::Base64Encode(rt::String_Ref(bytes.data(), bytes.size()), out));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Base64Encode_Abseil(benchmark::State& state)
{
    std::string bytes = RandomBytes(state.range(0)), out;
    for(auto _ : state)
    {
        absl::Base64Escape(bytes, &out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Base64Decode_Quorvel(benchmark::State& state)
{
    std::string text = absl::Base64Escape(RandomBytes(state.range(0)));
    rt::String out;
    for(auto _ : state)
        benchmark::DoNotOptimize(os::Base64Decode(rt::String_Ref(text.data(), text.size()), out));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Base64Decode_Abseil(benchmark::State& state)
{
    std::string text = absl::Base64Escape(RandomBytes(state.range(0))), out;
    for(auto _ : state)
        benchmark::DoNotOptimize(absl::Base64Unescape(text, &out));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Base32Encode_Quorvel(benchmark::State& state)
{
    std::string bytes = RandomBytes(state.range(0)), out;
    for(auto _ : state)
    {
        out.resize(os::Base32EncodeLength(bytes.size()));
        os::Base32CrockfordEncodeLowercase(out.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Base32Encode_AbseilBase64(benchmark::State& state) { Base64Encode_Abseil(state); }

void Base32Decode_Quorvel(benchmark::State& state)
{
    std::string bytes = RandomBytes(state.range(0)), text(os::Base32EncodeLength(bytes.size()), '\0'), out;
    os::Base32CrockfordEncodeLowercase(text.data(), bytes.data(), bytes.size());
    for(auto _ : state)
    {
        out.resize(os::Base32DecodeLength(text.size()));
        benchmark::DoNotOptimize(os::Base32CrockfordDecode(out.data(), out.size(), text.data(), text.size()));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Base32Decode_AbseilBase64(benchmark::State& state) { Base64Decode_Abseil(state); }
} // namespace

BENCHMARK(Base64Encode_Quorvel)->Apply(Sizes);
BENCHMARK(Base64Encode_Abseil)->Apply(Sizes);
BENCHMARK(Base64Decode_Quorvel)->Apply(Sizes);
BENCHMARK(Base64Decode_Abseil)->Apply(Sizes);
BENCHMARK(Base32Encode_Quorvel)->Apply(Sizes);
BENCHMARK(Base32Encode_AbseilBase64)->Apply(Sizes);
BENCHMARK(Base32Decode_Quorvel)->Apply(Sizes);
BENCHMARK(Base32Decode_AbseilBase64)->Apply(Sizes);
