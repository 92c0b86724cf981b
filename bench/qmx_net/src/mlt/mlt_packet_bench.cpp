// Tunnel packets built and parsed against the raw EVP AES-256-CBC of the same bytes. Building
// draws a seed, lays out the header, link-quality block and tunnel data, enciphers and writes the
// uid-bound CRC-32C; the peer only enciphers the padded plain body, with a context keyed once
// (a new IV per packet). Parsing checks the outer header, computes the CRC, checks it against the
// uid, deciphers and checks the plain body; the peer only deciphers. Tunnel data of 0 bytes (a
// heartbeat), 1289 (a message slice) and 1937 (the most that fits).
#include "qmx_net/src/mlt/mlt_incoming_packet_parser.h"
#include "qmx_net/src/mlt/mlt_outgoing_packet_synthesizer.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace
{
using jxq::MLT_Packet;

sec::DataBlock<32, true> Key()
{
    sec::DataBlock<32, true> key;
    for(uint32_t i = 0; i < 32; i++)
        key.Bytes[i] = uint8_t(0xA0 + i);
    return key;
}
sec::DataBlock<32, false> Uid()
{
    sec::DataBlock<32, false> uid;
    for(uint32_t i = 0; i < 32; i++)
        uid.Bytes[i] = uint8_t(0x30 + i);
    return uid;
}

void Sizes(benchmark::internal::Benchmark* b) { b->Arg(0)->Arg(1289)->Arg(1937); }

// What the link sends on a connected tunnel: header, link-quality block, tunnel data.
struct PacketMaker
{
    std::vector<uint8_t> data;
    jxq::MLT_OutgoingPacketSynthesizer synthesizer;
    sec::DataBlock<32, true> key = Key();
    sec::DataBlock<32, false> uid = Uid();

    explicit PacketMaker(uint16_t size) : data(size, 0x5A)
    {
        synthesizer.SetHeader(7, 2, 0x1111, 0x2222, 3, 1);
        synthesizer.SetQosData(40, 39, ~uint64_t(0));
        if(size != 0)
            synthesizer.SetTunnelData(data.data(), size);
    }
};

// The padded plain body of a packet with that much tunnel data.
uint32_t CipherLength(uint32_t size)
{
    return (MLT_Packet::PLAIN_HEADER_WITH_QOS_SIZE + size + 15) / 16 * 16;
}

void SetPacketCounters(benchmark::State& state, uint32_t size)
{
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * CipherLength(size));
}

void Build_Quorvel(benchmark::State& state)
{
    uint32_t size = uint32_t(state.range(0));
    PacketMaker maker{uint16_t(size)};
    jxq::PacketBuf<2016, 32> packet;
    for(auto _ : state)
    {
        if(!maker.synthesizer.SynthesizePacket(packet, maker.key, maker.uid))
            return state.SkipWithError("the packet was not built");
        benchmark::DoNotOptimize(packet.Data());
    }
    SetPacketCounters(state, size);
}

struct EvpContext
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx{EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free};
    bool Init(int encrypt)
    {
        static const uint8_t iv[16] = {};
        auto key = Key();
        if(EVP_CipherInit_ex2(ctx.get(), EVP_aes_256_cbc(), key.Bytes, iv, encrypt, nullptr) != 1)
            return false;
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
        return true;
    }
    // One packet's worth: a new IV on the keyed context, then the whole buffer.
    bool Run(const uint8_t* in, uint8_t* out, uint32_t len, uint32_t seed)
    {
        uint32_t iv[4] = {seed, seed ^ 0x9E3779B9u, ~seed, seed * 2654435761u};
        int written = 0, tail = 0;
        return EVP_CipherInit_ex2(ctx.get(), nullptr, nullptr, reinterpret_cast<const uint8_t*>(iv), -1,
                                  nullptr) == 1 &&
               EVP_CipherUpdate(ctx.get(), out, &written, in, int(len)) == 1 &&
               EVP_CipherFinal_ex(ctx.get(), out + written, &tail) == 1;
    }
};

void RunEvp(benchmark::State& state, int encrypt)
{
    uint32_t size = uint32_t(state.range(0));
    uint32_t len = CipherLength(size);
    std::vector<uint8_t> in(len, 0x5A), out(len);
    EvpContext evp;
    if(!evp.Init(encrypt))
        return state.SkipWithError("no AES-256-CBC");
    uint32_t seed = 1;
    for(auto _ : state)
    {
        if(!evp.Run(in.data(), out.data(), len, seed++))
            return state.SkipWithError("EVP failed");
        benchmark::DoNotOptimize(out.data());
    }
    SetPacketCounters(state, size);
}

void Build_Evp(benchmark::State& state) { RunEvp(state, 1); }

void Parse_Quorvel(benchmark::State& state)
{
    uint32_t size = uint32_t(state.range(0));
    PacketMaker maker{uint16_t(size)};
    jxq::PacketBuf<2016, 32> packet;
    if(!maker.synthesizer.SynthesizePacket(packet, maker.key, maker.uid))
        return state.SkipWithError("the packet was not built");
    for(auto _ : state)
    {
        jxq::MLT_IncomingPacketParser parser(packet.Data(), uint16_t(packet.GetLength()));
        if(!parser.VerifyCrcWithTunnelUID(maker.uid) || !parser.ParseBody(maker.key))
            return state.SkipWithError("the packet was not parsed");
        benchmark::DoNotOptimize(parser.GetTunnelData());
    }
    SetPacketCounters(state, size);
}

void Parse_Evp(benchmark::State& state) { RunEvp(state, 0); }
} // namespace

BENCHMARK(Build_Quorvel)->Apply(Sizes);
BENCHMARK(Build_Evp)->Apply(Sizes);
BENCHMARK(Parse_Quorvel)->Apply(Sizes);
BENCHMARK(Parse_Evp)->Apply(Sizes);
