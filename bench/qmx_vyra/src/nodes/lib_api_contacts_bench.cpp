// The C calls' own cost beside what they wrap: a counted call (osn_contact_get) with 1 and 8
// callers against the contact operation it reaches, and the user-call counter alone (with the
// kernel's barrier, and on shared slots only), on a node of the datagram fabric with a
// signed-in user; Ed25519 verification of key and signature texts against libsodium's verify of
// the decoded bytes; and the one-block copy of a message against one memcpy of its bytes.
#include "Nubo/core/os/sec/data_block.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/nodes/lib_api_contacts.h"
#include "qmx_vyra/src/nodes/lib_api_messages.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/node_settings.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_vyra/src/apps/chats/message_blocks.h"
#include "tests/qmx_vyra/support/book_records.h"
#include "tests/qmx_vyra/support/fake_replicated_store.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{
// One node with a signed-in user and one contact, published as the C interface's node for the
// whole run.
struct World
{
    testing_support::TempFolder temp;
    vyra_testing::FakeReplicatedStoreMaker store;
    fabric::Fabric net{5};
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    osn::QuorvelEvents events;
    std::unique_ptr<osn::QuorvelFullNode> node;
    osn_contact person = 0;

    World()
    {
        jxq::DhtAddress id;
        id.RandomFromSeed(1);
        if(!core.Start(rt::String_Ref("a"), 5000, id, jxq::NETSVC_DHT | jxq::NETSVC_SMB | jxq::NETSVC_MRC))
            std::abort();
        node = std::make_unique<osn::QuorvelFullNode>(core, events, temp / "keychain");
        if(!node->Init(osn::settings::DefaultGlobalSwarm(), temp / "data", temp / "cache", temp / "download",
                       6, osn::MODULE_REPLAY_POSTPONED) ||
           !node->GetUserSessions().UserCreate(rt::String_Ref("bench"), 0))
            std::abort();
        person = node->GetContacts()._InsertContact(vyra_testing::MakePerson(*node, 9, 3))->Handle;
        osn::g_pQuorvelNode.store(node.get());
    }
    static World& Get()
    {
        static World* world = new World; // lives to the end of the process, as the C interface's node
        return *world;
    }
};

void BM_ContactGetCall(benchmark::State& state)
{
    const osn_contact person = World::Get().person;
    for(auto _ : state)
    {
        uint32_t count = 0;
        benchmark::DoNotOptimize(osn_contact_get(person, &count));
    }
}
BENCHMARK(BM_ContactGetCall)->Threads(1)->Threads(8)->UseRealTime();

// The counter alone: a call counted in and out.
void BM_UserCallCount(benchmark::State& state)
{
    for(auto _ : state)
    {
        osn::UserCallCount count;
        benchmark::DoNotOptimize(count.Admitted());
    }
}
BENCHMARK(BM_UserCallCount)->Threads(1)->Threads(8)->UseRealTime();

// The same on a counter without the kernel's barrier, whose calls change shared slots atomically.
void BM_UserCallCountSharedSlots(benchmark::State& state)
{
    static osn::UserCallCounter counter(false);
    for(auto _ : state)
    {
        const osn::UserCallCounter::Entry entry = counter.Enter();
        benchmark::DoNotOptimize(entry.admitted);
        counter.Leave(entry);
    }
}
BENCHMARK(BM_UserCallCountSharedSlots)->Threads(1)->Threads(8)->UseRealTime();

void BM_ContactInfoOperation(benchmark::State& state)
{
    World& world = World::Get();
    osn::ContactOperations& ops = world.node->GetUserModules().GetContactOperations();
    for(auto _ : state)
    {
        uint32_t count = 0;
        benchmark::DoNotOptimize(ops.Info(world.person, &count));
    }
}
BENCHMARK(BM_ContactInfoOperation)->Threads(1)->Threads(8)->UseRealTime();

struct Signed
{
    std::string message = std::string(256, 'm'), key_text, signature_text;
    uint8_t pk[crypto_sign_PUBLICKEYBYTES], sig[crypto_sign_BYTES];

    Signed()
    {
        if(sodium_init() < 0)
            std::abort();
        uint8_t sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(pk, sk);
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                             sk);
        key_text = Hex(pk, 32), signature_text = Hex(sig, 64);
    }
    static std::string Hex(const uint8_t* bytes, size_t n)
    {
        static constexpr char DIGITS[] = "0123456789abcdef";
        std::string text;
        for(size_t i = 0; i < n; i++)
            text += DIGITS[bytes[i] >> 4], text += DIGITS[bytes[i] & 15];
        return text;
    }
};

void BM_SysVerifyTexts(benchmark::State& state)
{
    const Signed s;
    const osn_cstr m = {uint32_t(s.message.size()), s.message.data()};
    const osn_cstr k = {uint32_t(s.key_text.size()), s.key_text.data()};
    const osn_cstr g = {uint32_t(s.signature_text.size()), s.signature_text.data()};
    for(auto _ : state)
        benchmark::DoNotOptimize(osn_sys_verify(&m, &k, &g));
}
BENCHMARK(BM_SysVerifyTexts);

void BM_SodiumVerifyBytes(benchmark::State& state)
{
    const Signed s;
    for(auto _ : state)
        benchmark::DoNotOptimize(crypto_sign_ed25519_verify_detached(
            s.sig, reinterpret_cast<const uint8_t*>(s.message.data()), s.message.size(), s.pk));
}
BENCHMARK(BM_SodiumVerifyBytes);

chats_testing::MessageBlock TypicalMessage()
{
    chats_testing::MessageSpec spec;
    spec.payload.assign(400, 't');
    spec.greeting = chats_testing::Greeting(3, 90);
    spec.hashes_total = 2, spec.hashes_first = 2;
    return chats_testing::Build(spec);
}

void BM_CloneMessage(benchmark::State& state)
{
    const chats_testing::MessageBlock message = TypicalMessage();
    for(auto _ : state)
    {
        osn_message* copy = osn_clone_message(message);
        benchmark::DoNotOptimize(copy);
        osn_free(copy);
    }
}
BENCHMARK(BM_CloneMessage);

void BM_MemcpyMessageBytes(benchmark::State& state)
{
    const chats_testing::MessageBlock message = TypicalMessage();
    const size_t size = message.bytes.size();
    for(auto _ : state)
    {
        void* copy = osn_alloc(uint32_t(size));
        std::memcpy(copy, message.bytes.data(), size);
        benchmark::DoNotOptimize(copy);
        osn_free(copy);
    }
}
BENCHMARK(BM_MemcpyMessageBytes);
} // namespace
