// Composing a short text for one person: the social assembler (book lookup, options, push
// decision, sealing) beside the relay's assembler alone on the same relay contact (creation,
// content, sealing) with the options the social one hands it for a person, and the device data
// already sent, so that both seal the same records.
#include "qmx_vyra/src/base/message_assembler.h"
#include "qmx_vyra/src/base/smart_content.h"
#include "tests/qmx_vyra/support/messaging_world.h"

#include <benchmark/benchmark.h>

namespace
{
struct World
{
    vyra_testing::MessagingUser alice{1};
    const osn::Contact* bob = alice.Add(2, 0x0003);
    osn::SmartContent text{rt::String_Ref("a short chat message of ordinary length")};

    World()
    {
        alice.device_configuration = 0;
        (void)alice.book.SetLastObservatorySent(alice.social.network_time.load());
    }
};

World& TheWorld()
{
    static World world;
    return world;
}

void BM_ComposeText(benchmark::State& state)
{
    World& w = TheWorld();
    osn::MessageAssembler writer(w.alice);
    for(auto _ : state)
        benchmark::DoNotOptimize(writer.Compose(w.bob->Handle, 1, 4098, 0, &w.text.Get(), 0));
}
BENCHMARK(BM_ComposeText);

void BM_RelayAssemblerText(benchmark::State& state)
{
    World& w = TheWorld();
    jxq::MrcMessageAssembler writer(w.alice.relay);
    const uint64_t bob = w.alice.GetRelayContactId(*w.bob);
    const osn_content& text = w.text.Get();
    for(auto _ : state)
    {
        bool ok = writer.Create(bob, 1, 4098, 0) &&
                  writer.SetContent(text.kind, text.Payload(), text.length) &&
                  writer.Finalize(osn::PAYLOAD_OBSERVATORY_IF_SMALL);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_RelayAssemblerText);
} // namespace
