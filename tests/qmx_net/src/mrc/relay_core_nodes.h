#pragma once
// Relay cores as the network service core makes them: three LAN cores on the fabric with gossip
// data and the relay's start bit, each relay started on one main swarm joined through swarm
// broadcast, with in-memory stores; users A and B (mutual contacts) and the stranger C on them, and
// a recorder that a test may install as a relay's data receiver.
#include "qmx_net/src/local_swarm.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/mrc/mrc_message_assembler.h"
#include "qmx_net/src/storage/in_memory_storage_factory.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "tests/qmx_net/src/mrc/relay_users.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace mrc_test
{
struct Received
{
    uint64_t id;
    MrcRecvContext::SourceType source;
    DhtAddress swarm;
};

// What a relay delivered to its data receiver.
class ReceiverRecorder
{
public:
    bool answer = true;

    jxq::MessageRelayCore::DataReceiver Receiver()
    {
        return [this](const MrcMessage*, MrcRecvContext& context)
        {
            std::lock_guard<std::mutex> hold(_lock);
            _received.push_back(
                {context.MessageId, context.Source, context.Swarm ? *context.Swarm : DhtAddress{}});
            return answer;
        };
    }
    std::vector<Received> All()
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _received;
    }
    size_t Count(uint64_t id, MrcRecvContext::SourceType source)
    {
        std::lock_guard<std::mutex> hold(_lock);
        size_t n = 0;
        for(const Received& r : _received)
            n += r.id == id && r.source == source;
        return n;
    }

    // For relays on real threads: true once the message came from that source.
    bool WaitFor(uint64_t id, MrcRecvContext::SourceType source, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> hold(_lock);
        return _arrived.wait_for(hold, timeout,
                                 [&]
                                 {
                                     for(const Received& r : _received)
                                         if(r.id == id && r.source == source)
                                             return true;
                                     return false;
                                 });
    }

private:
    std::mutex _lock;
    std::condition_variable _arrived;
    std::vector<Received> _received;
};

inline DhtAddress SwarmOf(uint8_t fill)
{
    DhtAddress a;
    std::memset(a.Bytes, fill, DhtAddress::LEN);
    return a;
}

class RelayCores
{
public:
    static constexpr uint32_t NODES = 3;
    static constexpr uint32_t START_MASK = jxq::NETSVC_LSM | jxq::NETSVC_GDP | jxq::NETSVC_MRC;
    fabric::Fabric net;
    const DhtAddress main_swarm = SwarmOf(0x21);
    jxq::NetworkServiceCore* cores[NODES] = {};
    jxq::itfc::StorageFactory* factories[NODES] = {};
    uint32_t swarm_ids[NODES] = {};
    std::unique_ptr<RelayUser> a, b, c;
    uint64_t b_in_a = 0, a_in_b = 0;

    explicit RelayCores(uint64_t seed = 47, bool start_relays = true) : net(seed)
    {
        for(uint32_t i = 0; i < NODES; i++)
        {
            fabric::Host& host = net.AddHost({"10.0.0." + std::to_string(i + 1) + "/24"});
            cores[i] = &net.AddCore(host);
            EXPECT_TRUE(cores[i]->Start("relay", 7000, dht_test::Id(200 + i), START_MASK));
            factories[i] = jxq::AllocateMemoryStorageFactory();
        }
        net.Run(3000);
        for(uint32_t i = 0; i < NODES; i++)
        {
            swarm_ids[i] = cores[i]->_GetSwarmBroadcast()->_Join(main_swarm, nullptr, 6, "relay");
            if(start_relays)
            {
                EXPECT_TRUE(Relay(i).Init(swarm_ids[i], factories[i], false));
            }
        }
        a = std::make_unique<RelayUser>("Alice", *cores[0], &Relay(0), 1);
        b = std::make_unique<RelayUser>("Bob", *cores[1], &Relay(1), 2);
        c = std::make_unique<RelayUser>("Carol", *cores[2], &Relay(2), 3);
        b_in_a = a->Add(*b, true);
        a_in_b = b->Add(*a, true);
    }
    ~RelayCores()
    {
        a.reset(), b.reset(), c.reset();
        for(jxq::NetworkServiceCore* core : cores)
            core->Stop();
        for(jxq::itfc::StorageFactory* f : factories)
            f->Release();
        os::_details::GarbageBin().Flush();
    }
    jxq::MessageRelayCore& Relay(uint32_t i) { return *cores[i]->GetMessageRelay(); }

    // A text from A to B, sealed; its envelope bytes.
    std::vector<uint8_t> SealToB(const std::string& text, const MrcMediaOffloadItem* media = nullptr)
    {
        MrcMessageAssembler assembler(a->relay);
        EXPECT_TRUE(assembler.Create(b_in_a, 1, 2));
        EXPECT_TRUE(assembler.SetContent(13, text.data(), uint32_t(text.size())));
        if(media)
            assembler.AddMediaOffloaded(media->offload, media->data_hash);
        assembler.Finalize(0);
        const auto* bytes = reinterpret_cast<const uint8_t*>(assembler.GetEnvelope());
        return std::vector<uint8_t>(bytes, bytes + assembler.GetEnvelopeSize());
    }
};
} // namespace mrc_test
