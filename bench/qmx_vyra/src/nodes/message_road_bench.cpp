// The node's message road beside its bare parts, in one run:
//   - copies of the user's own texts coming back from another device, through the whole receive
//     road (parser of the thread, control step, conversation, hiding test, a handler that takes
//     it), beside the relay's bare Unseal of the same kind of envelopes: each run seals a ring of
//     distinct envelopes as long as the run, so no envelope comes twice and neither side meets
//     one it has seen;
//   - a text sent through MessageSendVariant beside the assembler's Compose and the relay's
//     BroadcastEnvelope alone (both prove work and store the message);
//   - the mention scan of a text beside std::string_view::find of "@" and the Base32 decoding of
//     the same 52 characters.
#include "Nubo/core/os/codec/base32.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/mrc/mrc_message_disassembler.h"
#include "qmx_vyra/src/base/content_helper.h"
#include "qmx_vyra/src/base/message_assembler.h"
#include "qmx_vyra/src/base/smart_content.h"
#include "tests/qmx_vyra/src/nodes/signed_in_node.h"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

namespace
{
constexpr osn_scenario APP_FEED = 3;
constexpr uint16_t ACTION_CHAT = 4098;

struct World : vyra_testing::SignedInNode
{
    osn::SmartContent text{rt::String_Ref("a short chat message of ordinary length")};

    World()
    {
        node->SetMessageHandler(APP_FEED,
                                {[](void*, osn_contact, const osn_message*) { return true; }, nullptr});
    }
};

World& TheWorld()
{
    static World world;
    return world;
}

// The envelopes of one run, each a text of its own, sealed before the run starts.
constexpr int RING = 8192;

std::vector<std::string> SealRing(World& w)
{
    std::vector<std::string> ring;
    ring.reserve(RING);
    osn::MessageAssembler writer(*w.node->GetMessagingNode());
    static uint64_t serial = 0; // across runs too
    for(int i = 0; i < RING; i++)
    {
        std::string words = "a short chat message of ordinary length, number ";
        words += std::to_string(++serial);
        const osn::SmartContent content{rt::String_Ref(words.data(), words.size())};
        const jxq::MrcEnvelope* sealed =
            writer.Compose(w.contact, APP_FEED, ACTION_CHAT, 0, &content.Get(), 0);
        World::Require(sealed != nullptr);
        ring.emplace_back(reinterpret_cast<const char*>(sealed), sealed->GetSize());
    }
    return ring;
}

const jxq::MrcEnvelope& EnvelopeOf(const std::string& bytes)
{
    return *reinterpret_cast<const jxq::MrcEnvelope*>(bytes.data());
}

void BM_ReceiveRoadPerMessage(benchmark::State& state)
{
    World& w = TheWorld();
    const std::vector<std::string> ring = SealRing(w);
    size_t next = 0;
    for(auto _ : state)
    {
        jxq::MrcRecvContext context(1, jxq::MrcRecvContext::SOURCE_PEER, nullptr);
        benchmark::DoNotOptimize(w.node->_OnEnvelopeRecv(EnvelopeOf(ring[next++]), context));
    }
}
BENCHMARK(BM_ReceiveRoadPerMessage)->Iterations(RING);

void BM_BareUnsealPerMessage(benchmark::State& state)
{
    World& w = TheWorld();
    const std::vector<std::string> ring = SealRing(w);
    size_t next = 0;
    jxq::MrcMessageDisassembler parser(*w.core.GetMessageRelay());
    for(auto _ : state)
    {
        jxq::MrcRecvContext context(1, jxq::MrcRecvContext::SOURCE_PEER, nullptr);
        parser.Clear();
        benchmark::DoNotOptimize(parser.Unseal(&EnvelopeOf(ring[next++]), context));
    }
}
BENCHMARK(BM_BareUnsealPerMessage)->Iterations(RING);

void BM_MessageSendVariantText(benchmark::State& state)
{
    World& w = TheWorld();
    osn_variant variant = {};
    variant.type = osne_variant_content;
    variant.content = &w.text.Get();
    for(auto _ : state)
        benchmark::DoNotOptimize(w.node->MessageSendVariant(&w.contact, 1, 1, ACTION_CHAT, -1, variant));
}
BENCHMARK(BM_MessageSendVariantText);

void BM_ComposeAndBroadcastText(benchmark::State& state)
{
    World& w = TheWorld();
    jxq::MessageRelayCore& relay = *w.core.GetMessageRelay();
    for(auto _ : state)
    {
        osn::MessageAssembler writer(*w.node->GetMessagingNode());
        const jxq::MrcEnvelope* envelope = writer.Compose(w.contact, 1, ACTION_CHAT, 0, &w.text.Get(), 0);
        benchmark::DoNotOptimize(relay.BroadcastEnvelope(envelope, -1, true));
    }
}
BENCHMARK(BM_ComposeAndBroadcastText);

// A chat line that mentions one address in its middle.
struct Mention
{
    std::string text;
    osn::SmartContent content;

    static std::string Make()
    {
        uint8_t address[32];
        for(int i = 0; i < 32; i++)
            address[i] = uint8_t(i * 13);
        std::string encoded(52, '\0');
        os::Base32CrockfordEncodeLowercase(encoded.data(), address, 32);
        return "meeting moved to four, please tell @" + encoded + " and bring the slides along";
    }
    Mention() : text(Make()), content(rt::String_Ref(text.data(), text.size())) {}
};

const Mention& TheMention()
{
    static Mention mention;
    return mention;
}

void BM_MentionScan(benchmark::State& state)
{
    const Mention& m = TheMention();
    for(auto _ : state)
    {
        osn::ContentHelper helper(m.content.Get());
        benchmark::DoNotOptimize(helper.MentionsEveryone());
    }
}
BENCHMARK(BM_MentionScan);

void BM_FindAndBase32Decode(benchmark::State& state)
{
    const Mention& m = TheMention();
    const std::string_view text(m.text);
    uint8_t address[32];
    for(auto _ : state)
    {
        const size_t at = text.find('@');
        benchmark::DoNotOptimize(text.find("@\xE2\x80\x82"));
        benchmark::DoNotOptimize(os::Base32CrockfordDecode(address, 32, text.data() + at + 1, 52));
        benchmark::DoNotOptimize(address);
    }
}
BENCHMARK(BM_FindAndBase32Decode);
} // namespace
