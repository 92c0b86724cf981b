#pragma once
// Relay swarms on fabric cores, as the relay core will hold them: a small router binds 'y' (and
// 'Y', for extended swarms) to the node's swarm and ticks it from a tick subscriber; the node
// records every message the swarm delivers, and a host recorder stands in for the cloud client.
#include "qmx_net/src/mrc/mrc_relay_host.h"
#include "qmx_net/src/mrc/mrc_swarm.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/storage/in_memory_storage_factory.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mrc_test
{
class HostRecorder : public jxq::MrcRelayHost
{
public:
    bool bridge = false;
    uint8_t flags = 0;

    bool IsBridgeMode() const override { return bridge; }
    uint8_t GetFlagByte() const override { return flags; }
    std::string GetCloudRootUrl() const override
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _root_url;
    }
    void SetCloudRootUrl(std::string url)
    {
        std::lock_guard<std::mutex> hold(_lock);
        _root_url = std::move(url);
    }
    void Enqueue(const jxq::DhtAddress& swarm, const uint8_t* message, uint32_t length) override
    {
        std::lock_guard<std::mutex> hold(_lock);
        _queued.push_back({swarm, std::string(reinterpret_cast<const char*>(message), length)});
    }
    struct Copy
    {
        jxq::DhtAddress swarm;
        std::string bytes;
    };
    std::vector<Copy> Queued()
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _queued;
    }

private:
    mutable std::mutex _lock;
    std::vector<Copy> _queued;
    std::string _root_url;
};

struct Delivery
{
    uint64_t id;
    jxq::MrcRecvContext::SourceType source;
};

// One node's swarm, its router and what it delivered.
class SwarmNode
{
public:
    jxq::NetworkServiceCore& core;
    HostRecorder host;
    std::unique_ptr<jxq::MrcMessageRelaySwarm> swarm;

    explicit SwarmNode(jxq::NetworkServiceCore& c) : core(c) {}
    ~SwarmNode() { Stop(); }
    SwarmNode(const SwarmNode&) = delete;
    SwarmNode& operator=(const SwarmNode&) = delete;

    // The swarm of the slot, on the factory's stores; bound and ticked.
    bool Start(uint32_t swarm_id, jxq::itfc::StorageFactory* factory, bool main = true)
    {
        swarm = std::make_unique<jxq::MrcMessageRelaySwarm>(
            core,
            [this](const jxq::MrcMessage* m, jxq::MrcRecvContext& context)
            {
                std::lock_guard<std::mutex> hold(_lock);
                _delivered.push_back({context.MessageId, context.Source});
                _delivery.notify_all();
                (void)m;
                return true;
            },
            &host);
        const bool started = swarm->Init(swarm_id, factory, main);
        core.SetPacketOnRecvCallBack(main ? 'y' : 'Y', this, &SwarmNode::OnPacket);
        core.SetOnTickCallback(this, &SwarmNode::OnTick);
        return started;
    }
    void Stop()
    {
        if(!swarm)
            return;
        core.SetPacketOnRecvCallBack(swarm->IsExtended() ? 'Y' : 'y', nullptr, {});
        core.UnsetOnTickCallback(this);
        swarm.reset();
    }
    void OnPacket(const void* data, uint32_t length, const jxq::PacketRecvContext& context)
    {
        {
            std::lock_guard<std::mutex> hold(_lock);
            _received.emplace_back(static_cast<const char*>(data), length);
        }
        swarm->OnRecv(data, length, context, false);
    }
    void OnTick(uint32_t tick, int64_t) { swarm->OnTick(tick); }

    std::vector<Delivery> Delivered()
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _delivered;
    }
    std::vector<std::string> Received()
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _received;
    }
    void ClearRecords()
    {
        std::lock_guard<std::mutex> hold(_lock);
        _delivered.clear();
        _received.clear();
    }
    // For cores on real threads: true once the message is delivered.
    bool WaitUntilDelivered(uint64_t id, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> hold(_lock);
        return _delivery.wait_for(hold, timeout,
                                  [&] {
                                      return std::any_of(_delivered.begin(), _delivered.end(),
                                                         [&](const Delivery& d) { return d.id == id; });
                                  });
    }
    // How often the message was delivered from peers or the node itself.
    size_t DeliveredCount(uint64_t id)
    {
        std::lock_guard<std::mutex> hold(_lock);
        size_t n = 0;
        for(const Delivery& d : _delivered)
            n += d.id == id;
        return n;
    }

private:
    std::mutex _lock;
    std::condition_variable _delivery;
    std::vector<Delivery> _delivered;
    std::vector<std::string> _received;
};
} // namespace mrc_test
