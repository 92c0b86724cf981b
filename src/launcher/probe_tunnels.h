#pragma once
// qmx::ProbeTunnels: tunnels to try a node's tunnels out from its console, before any application
// opens tunnels of its own. The console command "probe.open ADDRESS:PORT" opens one to the node
// whose UDP socket is at that endpoint; that node accepts it; both log when it connects, and
// "mlt.stat" lists it. A probe tunnel carries no data: its key is made from the uid that its
// connection data carries, so whoever sees its packets could read them, and its messages and file
// requests are dropped. A node refuses new probe tunnels while it holds 8.
//
// Threads: Attach and Detach on the launcher's main thread; the console command on the console's
// thread; the tunnel callbacks on the core's threads. A lock keeps commands off the tunnels from
// Detach on, so the core's stop may delete them.
// On failure: a command that cannot open a tunnel says why in its output; a connection that is not
// a probe's, or comes while 8 are held, makes no tunnel.
#include "Nubo/core/os/command_line.h"
#include "qmx_net/src/mlt/mlt_interfaces.h"

#include <atomic>
#include <mutex>

namespace jxq
{
class NetworkServiceCore;
class MultiLinkTunnels;
class NetworkRandom;
} // namespace jxq

namespace qmx
{
class ProbeTunnels final : public jxq::MLT_AppCallback, public jxq::MLT_TunnelEventHandler
{
public:
    static constexpr uint8_t APP_ID = 200;
    static constexpr uint32_t HELD_MAX = 8;

    // Over the core's tunnels and console, when it has both; otherwise nothing happens.
    void Attach(jxq::NetworkServiceCore& core);
    // Before the core stops; the object must outlive the core's tunnels, which call it until then.
    void Detach();

    // "probe.open ADDRESS:PORT".
    bool _OnExecuteCommand(const os::CommandLine& command, rt::String& out);

    bool IdentifyIncomingConnection(void* connection_data, uint32_t length, sec::DataBlock<32, false>* uid,
                                    jxq::DhtAddress* device) override;
    bool ResolveIncomingConnection(void* connection_data, uint32_t length,
                                   jxq::MLT_TunnelCreateInfo* info) override;

    void OnAttach(jxq::MLT_TUNNEL_HANDLE) override { _held++; }
    void OnDetach(jxq::MLT_TUNNEL_HANDLE) override { _held--; }
    void OnConnected(jxq::MLT_TUNNEL_HANDLE tunnel) override;
    void OnDisconnected(jxq::MLT_TUNNEL_HANDLE tunnel, bool closed_by_peer) override;

private:
    std::mutex _lock; // guards _tunnels against Detach
    jxq::MultiLinkTunnels* _tunnels = nullptr;
    jxq::DhtAddress _node_id{};
    jxq::NetworkRandom* _random = nullptr;
    std::atomic<uint32_t> _held{0};

    std::string _Open(const rt::String_Ref& endpoint);
};
} // namespace qmx
