// Sealing and unsealing a text between two contacts of the relay's tables (users A and B on the
// datagram fabric), against libsodium's authenticated box of the same bytes with a precomputed key.
// Ours does more: a box of the content key, AES-256-CBC and a SHA-256 pass over the records, the
// contact point; the peer one XSalsa20-Poly1305 pass. Sealing takes a fresh nonce on both sides.
#include "qmx_net/src/mrc/mrc_message_assembler.h"
#include "qmx_net/src/mrc/mrc_message_disassembler.h"
#include "tests/qmx_net/src/mrc/relay_users.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <string>
#include <vector>

namespace
{
using namespace jxq;

// The relay cores unseal through the relay's own tables, without the test book's community
// entries in front of them.
mrc_test::RelayUsers& Users()
{
    static mrc_test::RelayUsers* users = []
    {
        auto* u = new mrc_test::RelayUsers;
        for(mrc_test::RelayUser* user : {u->a.get(), u->b.get()})
            user->relay.GetContactsControl().SetRepository(&user->book->Table());
        return u;
    }();
    return *users;
}

std::string TextOf(int64_t bytes) { return std::string(size_t(bytes), 't'); }

std::vector<uint8_t> Sealed(const std::string& text)
{
    mrc_test::RelayUsers& u = Users();
    MrcMessageAssembler a(u.a->relay);
    a.Create(u.b_in_a, 1, 1);
    a.SetContent(7, text.data(), uint32_t(text.size()));
    a.Finalize(0);
    return std::vector<uint8_t>(a.GetEnvelope()->Bytes(), a.GetEnvelope()->Bytes() + a.GetEnvelopeSize());
}

// The peer's keys: one precomputed box key, as our tables hold one per contact.
struct SodiumPair
{
    uint8_t key[crypto_box_BEFORENMBYTES];
    bool ok;
    SodiumPair()
    {
        uint8_t pk[crypto_box_PUBLICKEYBYTES], sk[crypto_box_SECRETKEYBYTES];
        ok = sodium_init() >= 0 && crypto_box_keypair(pk, sk) == 0 && crypto_box_beforenm(key, pk, sk) == 0;
    }
};

void Unseal_Quorvel(benchmark::State& state)
{
    const std::vector<uint8_t> e = Sealed(TextOf(state.range(0)));
    MrcMessageDisassembler d(Users().b->relay);
    const auto* envelope = reinterpret_cast<const MrcEnvelope*>(e.data());
    for(auto _ : state)
    {
        MrcRecvContext context(0, MrcRecvContext::SOURCE_PEER, nullptr);
        bool ok = envelope->VerifySize(uint32_t(e.size())) && d.Unseal(envelope, context);
        benchmark::DoNotOptimize(ok);
    }
    if(!d.IsUnsealed())
        state.SkipWithError("did not unseal");
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void Unseal_SodiumBox(benchmark::State& state)
{
    static SodiumPair pair;
    const std::string text = TextOf(state.range(0));
    uint8_t nonce[crypto_box_NONCEBYTES];
    randombytes_buf(nonce, sizeof(nonce));
    std::vector<uint8_t> box(text.size() + crypto_box_MACBYTES), out(text.size());
    crypto_box_easy_afternm(box.data(), reinterpret_cast<const uint8_t*>(text.data()), text.size(), nonce,
                            pair.key);
    for(auto _ : state)
    {
        int rc = crypto_box_open_easy_afternm(out.data(), box.data(), box.size(), nonce, pair.key);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void Seal_Quorvel(benchmark::State& state)
{
    mrc_test::RelayUsers& u = Users();
    const std::string text = TextOf(state.range(0));
    MrcMessageAssembler a(u.a->relay);
    for(auto _ : state)
    {
        a.Create(u.b_in_a, 1, 1);
        a.SetContent(7, text.data(), uint32_t(text.size()));
        benchmark::DoNotOptimize(a.Finalize(0));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void Seal_SodiumBox(benchmark::State& state)
{
    static SodiumPair pair;
    const std::string text = TextOf(state.range(0));
    std::vector<uint8_t> box(text.size() + crypto_box_MACBYTES);
    uint8_t nonce[crypto_box_NONCEBYTES];
    for(auto _ : state)
    {
        randombytes_buf(nonce, sizeof(nonce));
        int rc = crypto_box_easy_afternm(box.data(), reinterpret_cast<const uint8_t*>(text.data()),
                                         text.size(), nonce, pair.key);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(box.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(Unseal_Quorvel)->Arg(500)->Arg(2000);
BENCHMARK(Unseal_SodiumBox)->Arg(500)->Arg(2000);
BENCHMARK(Seal_Quorvel)->Arg(500)->Arg(2000);
BENCHMARK(Seal_SodiumBox)->Arg(500)->Arg(2000);
} // namespace
