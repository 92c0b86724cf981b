#pragma once
// Two users with two devices each on DHT cores of the datagram fabric, their relays on one main
// swarm with in-memory stores. A device is a messaging user (real book and relay table, the
// message assembler and disassembler) on its core's relay, with the chats app and call signalling
// over it. Sending seals through the assembler and broadcasts the envelope; what the relay
// delivers is unsealed and dispatched by application id, the relay's echo of the user's own
// messages (sender 0) included. Replies from one-shot threads are queued, and Settle runs each on
// a thread of its own and joins it, 40 ms apart, until the network is quiet.
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/storage/in_memory_storage_factory.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "qmx_vyra/src/apps/app_node.h"
#include "qmx_vyra/src/apps/chats/chats_app.h"
#include "qmx_vyra/src/apps/webrtc/webrtc_app.h"
#include "qmx_vyra/src/base/compound_helper.h"
#include "qmx_vyra/src/base/message_assembler.h"
#include "qmx_vyra/src/base/message_disassembler.h"
#include "qmx_vyra/src/base/smart_content.h"
#include "tests/qmx_net/src/dht/dht_swarm_fabric.h"
#include "tests/qmx_vyra/support/messaging_world.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace calls_testing
{
// What reached the pages from one device.
struct Shown
{
    osn_contact chat, sender;
    uint16_t app, action;
    std::string text; // a complex content's JSON, or a text
};

class CallDevice final : public osn::AppNode
{
public:
    CallDevice(jxq::NetworkServiceCore& core, uint8_t user) : user(user, core.GetMessageRelay()), _core(core)
    {
        EXPECT_TRUE(chats.Init());
        EXPECT_TRUE(calls.Init());
        this->user.relay.SetDataReceiver([this](const jxq::MrcMessage* message, jxq::MrcRecvContext& context)
                                         { return _Receive(*message->GetEnvelope(), context); });
    }
    ~CallDevice() { user.relay.SetDataReceiver({}); }

    osn::UserStorage& GetUserStorage() override { return user.social.GetUserStorage(); }
    osn::Contacts& GetContacts() override { return user.book; }
    const osn::ContactAddress& GetMyAddress() const override { return user.social.GetMyAddress(); }
    int64_t GetNetworkTime() const override { return _core.GetNetworkTime(); }
    int64_t GetWallClockTime() const override { return _core.GetSeam().clock->WallMs(); }
    bool IsInCurrentView(const osn::ContactBase* record) const override { return record != nullptr; }
    bool ContentMentions(const osn_content&, const osn::ContactAddress*) const override { return false; }

    int osn_message_send_variant(const osn_contact* recipients, uint32_t count, osn_scenario scenario,
                                 uint16_t action, uint32_t, const osn_variant& variant, const void*) override
    {
        if(variant.type != osne_variant_content)
            return -1;
        const osn::SmartContent content(*variant.content, variant.countdown, variant.quote);
        osn::MessageAssembler assembler(user);
        const jxq::MrcEnvelope* envelope =
            assembler.Compose(recipients, count, scenario, action, 0, &content.Get(), 0);
        return envelope && user.relay.BroadcastEnvelope(envelope, 0, true) ? 1 : 0;
    }
    void _OnMessageRecv(osn_contact chat, const osn_message* message, bool deliver) override
    {
        {
            std::lock_guard<std::mutex> hold(_lock);
            received.push_back({chat, message->sender, message->app, message->action, Text(*message)});
        }
        bool show = false;
        if(message->app == 1)
            show = chats.OnMessage(chat, message);
        else if(message->app == osn::WebrtcApp::SCENARIO)
            show = calls.OnMessage(chat, message);
        if(show && deliver)
        {
            std::lock_guard<std::mutex> hold(_lock);
            shown.push_back({chat, message->sender, message->app, message->action, Text(*message)});
        }
    }
    void RunOneShot(std::function<void()> job) override
    {
        std::lock_guard<std::mutex> hold(_lock);
        _jobs.push_back(std::move(job));
    }
    // Runs each queued job on a thread of its own, waits for it and calls after; false when none
    // was queued.
    bool RunQueued(const std::function<void()>& after)
    {
        std::deque<std::function<void()>> jobs;
        {
            std::lock_guard<std::mutex> hold(_lock);
            jobs.swap(_jobs);
        }
        for(auto& job : jobs)
        {
            std::thread(job).join();
            after();
        }
        return !jobs.empty();
    }
    // What reached the pages, and every message dispatched (the apps' own local ones included).
    std::vector<Shown> Seen(bool all = false) const
    {
        std::lock_guard<std::mutex> hold(_lock);
        return all ? received : shown;
    }
    static std::string Text(const osn_message& message)
    {
        osn_cstr text;
        osn_cdata binary;
        osn_hashes hashes;
        const osn_media_quote* quote;
        if(osn::compound_helper::parse_complex_message(message, text, binary, hashes, quote))
            return std::string(text.text, text.length);
        return std::string(reinterpret_cast<const char*>(message.content.Payload()), message.content.length);
    }

    vyra_testing::MessagingUser user;
    osn::ChatsApp chats{*this};
    osn::WebrtcApp calls{*this};
    std::vector<Shown> shown, received;

private:
    jxq::NetworkServiceCore& _core;
    osn::MessageDisassembler _reader{user};
    std::mutex _receiving;
    mutable std::mutex _lock;
    std::deque<std::function<void()>> _jobs;

    bool _Receive(const jxq::MrcEnvelope& envelope, jxq::MrcRecvContext& context)
    {
        std::lock_guard<std::mutex> hold(_receiving); // one disassembler
        _reader.Clear();
        if(!_reader.Unseal(&envelope, context) || !_reader.HandleControlMessage(context))
            return false;
        const osn_message* message = _reader.GetOsnMessage(context);
        if(!message)
            return false;
        osn_contact chat = message->sender;
        if(chat == osn::CONTACT_MYSELF)
        {
            const osn::ContactBase* to = user.GetContactOfRelayId(_reader.GetPeer());
            chat = to ? osn_contact(to->Handle) : osn::CONTACT_UNASSIGNED;
        }
        _OnMessageRecv(chat, message, true);
        return true;
    }
};

class CallWorld
{
public:
    static constexpr uint32_t DEVICES = 4;
    // Each core runs the DHT and the relay; their relays join one main swarm.
    dht_test::SwarmFabric net;
    std::vector<jxq::itfc::StorageFactory*> factories;
    // Alice's two devices, then Bob's.
    std::unique_ptr<CallDevice> devices[DEVICES];
    osn_contact bob_in_alice = -1, alice_in_bob = -1;

    explicit CallWorld(uint64_t seed = 61) : net(seed, "calls", DEVICES, jxq::NETSVC_MRC)
    {
        std::vector<uint32_t> ids;
        for(uint32_t i = 0; i < DEVICES; i++)
            ids.push_back(Core(i)._GetSwarmBroadcast()->_Join(net.swarm, nullptr, 6, "relay"));
        auto joined = [&]
        {
            for(uint32_t i = 0; i < DEVICES; i++)
                if(Core(i).GetDHT()->GetSwarmPeers(ids[i]).Count() < DEVICES - 1)
                    return false;
            return true;
        };
        EXPECT_NE(net.RunUntil(joined, 120), 0u);
        for(uint32_t i = 0; i < DEVICES; i++)
        {
            factories.push_back(jxq::AllocateMemoryStorageFactory());
            EXPECT_TRUE(Core(i).GetMessageRelay()->Init(ids[i], factories[i], false));
            devices[i] = std::make_unique<CallDevice>(Core(i), i < 2 ? 1 : 2);
        }
        // Mutual contacts who greeted each other (relationship bits 0 and 1): the same handle on
        // both devices of a user.
        for(uint32_t i = 0; i < DEVICES; i++)
            (i < 2 ? bob_in_alice : alice_in_bob) = devices[i]->user.Add(i < 2 ? 2 : 1, 0x0003)->Handle;
        net.f.net.Run(1000);
    }
    ~CallWorld()
    {
        for(uint32_t i = 0; i < DEVICES; i++)
            Core(i).StopWorkingThreads();
        for(auto& device : devices)
            device.reset();
        for(uint32_t i = 0; i < DEVICES; i++)
            Core(i).GetMessageRelay()->Term();
        for(jxq::itfc::StorageFactory* f : factories)
            f->Release();
        os::_details::GarbageBin().Flush();
    }

    jxq::NetworkServiceCore& Core(uint32_t i) { return *net.f.nodes[i].core; }
    CallDevice& Alice(int device = 0) { return *devices[device]; }
    CallDevice& Bob(int device = 0) { return *devices[2 + device]; }

    // Runs the network and the queued replies until two seconds pass with nothing queued and
    // nothing received.
    void Settle()
    {
        // Signals are told apart by their time, which envelopes carry in 32 ms units: no two
        // replies share one.
        const auto step = [this] { net.f.net.Deliver(40); };
        size_t before = Received();
        for(int round = 0, quiet = 0; round < 60; round++)
        {
            net.f.net.Run(500);
            bool any = false;
            for(auto& device : devices)
                any = device->RunQueued(step) || any;
            const size_t now = Received();
            quiet = any || now != before ? 0 : quiet + 1;
            before = now;
            if(quiet == 4)
                return;
        }
        ADD_FAILURE() << "the replies never settled";
    }
    size_t Received()
    {
        size_t n = 0;
        for(auto& device : devices)
            n += device->Seen(true).size();
        return n;
    }
};
} // namespace calls_testing
