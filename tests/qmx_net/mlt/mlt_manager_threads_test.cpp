// The manager on real sockets over loopback, with the pump's receive threads and the ticking
// thread: event handlers that call back into the manager deadlock nothing.
#include "qmx_net/src/mlt/mlt.h"
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/mlt/manager_fabric.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace
{
using jxq::MLT_TUNNEL_HANDLE;
using mlt_test::Device;
using mlt_test::TestKey;
using mlt_test::TestUid;

constexpr uint32_t MESSAGES = 40;

// Answers every message with the same bytes, asking the manager from inside its events.
class EchoHandler : public jxq::MLT_TunnelEventHandler
{
public:
    jxq::MultiLinkTunnels* manager = nullptr;

    void OnAttach(MLT_TUNNEL_HANDLE h) override { _handle = h; }
    void OnDetach(MLT_TUNNEL_HANDLE) override {}
    void OnConnected(MLT_TUNNEL_HANDLE h) override
    {
        std::vector<jxq::MLT_Endpoint> endpoints;
        manager->GetTunnelsById(TestUid(), endpoints);
        manager->IsTunnelConnected(h);
    }
    void OnMessageReceived(const uint8_t* data, uint32_t length) override
    {
        std::lock_guard<std::mutex> hold(_lock);
        // Elements of a deque stay where they are when more are added at its end, so the pointer
        // handed to each send remains valid. _lock keeps two receive threads from growing it at
        // once.
        _echoes.emplace_back(data, data + length);
        manager->SendTunnelMessage(_handle, _echoes.back().data(), length, nullptr, 1);
    }
    void OnMessageSent(void*, bool) override
    {
        uint32_t idle, progress;
        manager->GetTunnelIdleTime(_handle, idle, progress);
    }

private:
    MLT_TUNNEL_HANDLE _handle;
    std::mutex _lock;
    std::deque<std::vector<uint8_t>> _echoes; // lent to the tunnel until the core stops
};

class CountingHandler : public jxq::MLT_TunnelEventHandler
{
public:
    jxq::MultiLinkTunnels* manager = nullptr;

    void OnAttach(MLT_TUNNEL_HANDLE h) override { _handle = h; }
    void OnDetach(MLT_TUNNEL_HANDLE) override {}
    void OnMessageReceived(const uint8_t*, uint32_t) override
    {
        // The manager is asked before _lock is taken, so this lock is not held during a call into
        // it.
        manager->IsTunnelConnected(_handle);
        std::lock_guard<std::mutex> hold(_lock);
        received++;
        _changed.notify_all();
    }
    void OnMessageSent(void*, bool delivered) override
    {
        jxq::DhtAddress device;
        manager->GetTunnelDeviceAddress(_handle, device);
        std::lock_guard<std::mutex> hold(_lock);
        // An undelivered message adds 0, so WaitForAll then cannot reach its total.
        sent += delivered;
        _changed.notify_all();
    }
    // The condition is tested under _lock before the first wait, so totals reached earlier are not
    // missed. Stalled handlers show as false after 60 seconds rather than as an endless wait.
    bool WaitForAll()
    {
        std::unique_lock<std::mutex> hold(_lock);
        return _changed.wait_for(hold, std::chrono::seconds(60),
                                 [&] { return received == MESSAGES && sent == MESSAGES; });
    }
    uint32_t received = 0, sent = 0;

private:
    MLT_TUNNEL_HANDLE _handle;
    std::mutex _lock;
    std::condition_variable _changed;
};

TEST(MltManagerThreads, HandlersCallingTheManagerFromTheirEventsOverLoopback)
{
    EchoHandler echo; // the handlers outlive the cores
    mlt_test::TestApp app(&echo);
    CountingHandler counting;
    jxq::NetworkServiceCore a, b;
    // Port 0 lets the system choose, so the test needs no fixed port to be free; B's choice is
    // read back with GetUdpPort.
    ASSERT_TRUE(a.Start("a", 0, {}, jxq::NETSVC_MLT));
    ASSERT_TRUE(b.Start("b", 0, {}, jxq::NETSVC_MLT));
    // Must come before the callback is set: from then on B can accept a tunnel, and its events use
    // this pointer from other threads.
    echo.manager = b.GetMultiLinkTunnels();
    b.GetMultiLinkTunnels()->SetIncomingConnectionCallback(mlt_test::APP, &app);
    counting.manager = a.GetMultiLinkTunnels();

    jxq::MLT_TunnelCreateInfo info;
    info.app_id = mlt_test::APP;
    info.device = Device(0xBB);
    info.tunnel_uid = TestUid();
    info.cipher_key = TestKey();
    info.event_handler = &counting;
    // With no access points the tunnel has no address to send to, so the messages are queued
    // before AddTunnelAccessPoint names B's port.
    jxq::NodeAccessPoints none{};
    MLT_TUNNEL_HANDLE h = a.GetMultiLinkTunnels()->OpenTunnel(info, none, "from-a");
    std::vector<std::vector<uint8_t>> bodies;
    // Sizes run from 100 bytes to 100 + 39 * 211 = 8329.
    for(uint32_t i = 0; i < MESSAGES; i++)
        bodies.emplace_back(100 + i * 211, uint8_t(i));
    for(auto& body : bodies)
        ASSERT_TRUE(
            a.GetMultiLinkTunnels()->SendTunnelMessage(h, body.data(), uint32_t(body.size()), nullptr, 1));
    a.GetMultiLinkTunnels()->AddTunnelAccessPoint(h, fabric::Endpoint("127.0.0.1", uint16_t(b.GetUdpPort())));
    EXPECT_TRUE(counting.WaitForAll()) << counting.received << " echoes, " << counting.sent << " delivered";
    // Stopping here ends the tunnels while bodies, lent to SendTunnelMessage, still exists; it is
    // declared after the cores and would be destroyed before them.
    a.Stop();
    b.Stop();
}
} // namespace
