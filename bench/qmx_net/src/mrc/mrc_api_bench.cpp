// The relay's local-API message JSON against nlohmann-json: _ApiMessageJsonify of 16 unsealed
// text messages (the signed-in user's own, 120 bytes of text each, a greeting with a profile)
// against nlohmann-json building and dumping the same objects from the same unsealed messages,
// the key texts and the swarm address encoded the same way for both.
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/api/local_api.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/mrc/mrc_api_args.h"
#include "qmx_net/src/mrc/mrc_message_disassembler.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/storage/in_memory_storage_factory.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "tests/qmx_net/fabric/fabric.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace
{
// Each benchmark builds its own Pool before timing starts: a relay on a simulated network, driven
// through the local API until it holds messages to a contact, which are then copied out and
// unsealed. The timed loops only turn those unsealed messages into JSON, one through the relay and
// one through a JSON tree per message. Both refuse to run unless all 16 messages unsealed, so
// their per-message rates cover equal work.
constexpr size_t MESSAGES = 16;

// Member order matters: core is a reference obtained from net, so net is built first and destroyed
// last. The contexts are given a pointer to address, which is declared before them and so outlives
// them.
struct Pool
{
    fabric::Fabric net{1};
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    jxq::itfc::StorageFactory* factory = jxq::AllocateMemoryStorageFactory();
    const jxq::DhtAddress address = {{1}};
    std::string last;
    std::vector<std::vector<uint8_t>> stored;
    std::vector<std::unique_ptr<jxq::MrcRecvContext>> contexts;
    std::vector<std::unique_ptr<jxq::MrcMessageDisassembler>> messages;

    Pool()
    {
        net.tracing = false;
        core.Start("a", 5000, {}, jxq::NETSVC_SMB | jxq::NETSVC_GDP | jxq::NETSVC_MRC | jxq::NETSVC_API);
        Relay().Init(core._GetSwarmBroadcast()->Join(address, 6, "relay"), factory, false);
        core.GetLocalApi()->SetReplySink([this](const rt::String_Ref& r)
                                         { last.assign(r.Begin(), r.GetLength()); });
        // B signs in first only to learn its public key: the reply sink leaves the answer in last,
        // and the 52 characters after the 6-character "pk":" marker are the key. The reply must
        // have arrived by the time Invoke returns.
        Invoke("social.signin", R"({"seed":")" + std::string(54, 'b') + R"(00"})");
        const std::string pk_b = last.substr(last.find(R"("pk":")") + 6, 52);
        // The second sign-in makes Alice the current user, so the texts below are her own and B is
        // the recipient.
        Invoke("social.signin", R"({"seed":")" + std::string(54, 'a') + R"(00","profile":{"name":"Alice"}})");
        Invoke("social.add_user", R"({"pk":")" + pk_b + R"(","name":"B"})");
        // The text is 117 repeated letters plus a three-digit number, 120 bytes in all: the first
        // is 117 times 'a' and then 100, the last 117 times 'p' and then 115. The differing texts
        // keep the messages distinct.
        for(size_t i = 0; i < MESSAGES; i++)
            Invoke("msg.text", R"({"recipient":")" + pk_b + R"(","app":2,"action":1,"content":")" +
                                   std::string(117, char('a' + i)) + std::to_string(100 + i) + "\"}");
        // The 2 and 1 repeat the app and action given to msg.text above. The messages are copied
        // to stored here and unsealed only after the walk has ended.
        Relay().GetMainSwarm().GetPooled(
            [this](const jxq::MrcMessage* m)
            {
                stored.emplace_back(m->Bytes(), m->Bytes() + m->GetSize());
                return true;
            },
            0, INT64_MAX, 2, 1, uint16_t(MESSAGES));
        for(const std::vector<uint8_t>& bytes : stored)
        {
            const auto* m = reinterpret_cast<const jxq::MrcMessage*>(bytes.data());
            auto context = std::make_unique<jxq::MrcRecvContext>(
                m->GetHashValue(), jxq::MrcRecvContext::SOURCE_NEW_SWARM, &address);
            auto message = std::make_unique<jxq::MrcMessageDisassembler>(Relay());
            // A message that does not unseal is dropped, which the benchmarks notice by the count.
            // Context and message are pushed together, so the same index in both vectors belongs
            // to one message.
            if(message->Unseal(m->GetEnvelope(), *context))
                contexts.push_back(std::move(context)), messages.push_back(std::move(message));
        }
    }
    ~Pool()
    {
        // The messages were constructed with a reference to the relay, so they go before the core
        // stops; the factory was handed to the relay and is released only after that.
        messages.clear();
        core.Stop();
        factory->Release();
    }
    jxq::MessageRelayCore& Relay() { return *core.GetMessageRelay(); }
    void Invoke(const std::string& name, const std::string& arguments)
    {
        // The responder lives on the stack, so the call has to be done with it before Invoke
        // returns.
        jxq::LocalApiResponder responder(core.GetLocalApi(), {rt::String_Ref(), rt::String_Ref(name)});
        core.GetLocalApi()->_OnApiInvoke(&responder, rt::String_Ref(arguments));
    }
};

void Jsonify_Quorvel(benchmark::State& state)
{
    Pool pool;
    if(pool.messages.size() != MESSAGES)
        return state.SkipWithError("the messages did not unseal");
    rt::String out;
    for(auto _ : state)
    {
        // Emptied once per iteration, not per message, so one iteration covers the output of all
        // 16.
        out.SetLength(0);
        for(size_t i = 0; i < MESSAGES; i++)
            pool.Relay()._ApiMessageJsonify(*pool.messages[i], *pool.contexts[i], out);
        benchmark::DoNotOptimize(out.Begin());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * MESSAGES));
}

void Jsonify_Nlohmann(benchmark::State& state)
{
    Pool pool;
    if(pool.messages.size() != MESSAGES)
        return state.SkipWithError("the messages did not unseal");
    jxq::MrcContactsRepository* contacts = pool.Relay().GetContactsRepository();
    std::string out;
    for(auto _ : state)
    {
        out.clear();
        for(size_t i = 0; i < MESSAGES; i++)
        {
            const jxq::MrcMessageDisassembler& message = *pool.messages[i];
            const jxq::MrcRecvContext& context = *pool.contexts[i];
            const jxq::MrcEnvelope* envelope = message.GetEnvelope();
            // ordered_json keeps the keys in the order they are assigned below, where plain json
            // would sort them.
            nlohmann::ordered_json j;
            j["swarm"] = std::string(jxq::tos(*context.Swarm).Begin());
            j["id"] = std::to_string(context.MessageId);
            j["timestamp"] = envelope->Time.GetMs();
            j["app"] = int(envelope->App);
            j["action"] = int(envelope->Action);
            // A context without a contact, or a contact without a known key, leaves the recipient
            // key out of the object.
            if(const jxq::PublicKey* recipient =
                   context.Contact ? contacts->GetPublicKey(context.Contact) : nullptr)
                j["recipient"] = jxq::MrcApiArgs::KeyText(*recipient);
            // Fixed text is enough here because Pool sends every message as the signed-in user.
            j["sender"] = ":myself";
            if(message.HasContent())
            {
                j["content"] = std::string(reinterpret_cast<const char*>(message.GetContentData()),
                                           message.GetContentLength());
                j["content_type"] = int(message.GetContentType());
            }
            if(const jxq::MrcAttachmentGreeting* greeting = message.GetGreeting())
            {
                jxq::PublicKey sender;
                // KeyText is given a PublicKey, so the greeting's raw key bytes are copied into
                // one first.
                std::memcpy(sender.Bytes, greeting->PublicKey, sizeof(sender.Bytes));
                j["greeting"]["sender"] = jxq::MrcApiArgs::KeyText(sender);
                j["greeting"]["profile"] = {{"name", std::string(greeting->Name, greeting->GetNameLength())},
                                            {"gender", int(greeting->Gender)},
                                            {"geolocation", int(greeting->Geolocation)}};
            }
            out += j.dump();
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * MESSAGES));
}
} // namespace

BENCHMARK(Jsonify_Quorvel);
BENCHMARK(Jsonify_Nlohmann);
