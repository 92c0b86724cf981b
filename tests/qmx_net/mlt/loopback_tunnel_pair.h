#pragma once
// mlt_test::TunnelPair: two cores with the tunnel module on loopback, in a network namespace of
// their own when the process may make one (else on the machine's loopback), and a tunnel from A
// to B accepted through B's app callback. Each side counts its confirmations (a message
// acknowledged, a file downloaded), so a benchmark queues work and waits until it is confirmed;
// a side serves the file reader it is given.
//
// mlt_test::RawReliableSource stands in for A's message queue: bare reliable packets of one
// size, each sent again until acknowledged, and each acknowledgement confirmed. It is the
// transport's own rate on the same path, which the messages are measured against.
//
// Both cores start with the same UDP receive buffer (the core's option "udp_rcvbuf_size"; 0 keeps
// the system's); ReceiveBuffers gives a benchmark the two it is measured at.
//
// Threads: the cores' receive threads and ticking threads drive the tunnels; the benchmark thread
// queues and waits.
// On failure: Connected() is false when the cores did not start or the tunnel did not connect
// within 10 s; Wait answers false after 60 s without the count.
#include "qmx_net/src/mlt/mlt.h"
#include "qmx_net/src/mlt/mlt_queued_data_source.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"
#include "tests/qmx_net/fabric/namespace_thread.h"
#include "tests/qmx_net/mlt/manager_fabric.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mlt_test
{
// The receive buffers measured: the system's (0), as a node starts by default, and what the
// option "udp_rcvbuf_size" can set, room for a whole window of the tunnel in flight.
constexpr int LARGE_RECEIVE_BUFFER = 4 << 20;

// A benchmark's arguments "rcvbuf": both receive buffers; for `->Apply`.
template <typename Benchmark> void ReceiveBuffers(Benchmark* benchmark)
{
    benchmark->ArgName("rcvbuf")->Arg(0)->Arg(LARGE_RECEIVE_BUFFER);
}

class Confirmations : public jxq::MLT_TunnelEventHandler
{
public:
    void OnAttach(jxq::MLT_TUNNEL_HANDLE) override {}
    void OnDetach(jxq::MLT_TUNNEL_HANDLE) override {}
    void OnConnected(jxq::MLT_TUNNEL_HANDLE) override { _Add(_connected); }
    void OnMessageSent(void*, bool delivered) override
    {
        if(delivered)
            Confirm();
    }
    void OnFileDownloaded(jxq::MLT_TUNNEL_HANDLE, const FileHash&) override { Confirm(); }
    jxq::MLT_OutgoingFileReader* OnFileRequest(jxq::MLT_TUNNEL_HANDLE, const FileHash&, uint64_t) override
    {
        return file_reader;
    }
    void Confirm() { _Add(_confirmed); }
    bool WaitConnected(std::chrono::seconds limit) { return _Wait(_connected, 1, limit); }
    // Until `count` confirmations in all.
    bool Wait(uint64_t count) { return _Wait(_confirmed, count, std::chrono::seconds(60)); }

    jxq::MLT_OutgoingFileReader* file_reader = nullptr; // set before the peer asks

private:
    std::mutex _lock;
    std::condition_variable _changed;
    uint64_t _connected = 0, _confirmed = 0;

    void _Add(uint64_t& counter)
    {
        std::lock_guard<std::mutex> hold(_lock);
        counter++;
        _changed.notify_all();
    }
    bool _Wait(const uint64_t& counter, uint64_t count, std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> hold(_lock);
        return _changed.wait_for(hold, limit, [&] { return counter >= count; });
    }
};

class RawReliableSource : public jxq::MLT_QueuedDataSource
{
public:
    static constexpr uint32_t KIND = jxq::MLT_Tunnel::FIRST_DATA_KIND;

    RawReliableSource(Confirmations& confirmations, uint16_t size)
        : _confirmations(confirmations), _packet(size)
    {
        jxq::MLT_Packet::PKT_TUNNEL_DATA_HEADER header{0, 0, jxq::MLT_Packet::TDT_UNDEFINED};
        std::memcpy(_packet.data(), &header, sizeof(header));
    }
    // With the tunnel's lock held.
    void Add(uint32_t packets) { _pending += packets; }

    void SendQueued(jxq::MLT_Tunnel& tunnel) override
    {
        while(_pending && !tunnel._IsSendWindowFull() &&
              tunnel._SendTunnelData(_packet.data(), uint16_t(_packet.size()), true, false, KIND, 0))
            _pending--;
    }
    bool OnSettled(uint32_t kind, uint32_t, bool acknowledged) override
    {
        if(kind != KIND)
            return false;
        acknowledged ? _confirmations.Confirm() : void(_pending++);
        return true;
    }
    bool HasWork() const override { return _pending != 0; }
    void OnPeerRestarted() override {}
    void OnTunnelClosed() override { _pending = 0; }

private:
    Confirmations& _confirmations;
    std::vector<uint8_t> _packet;
    uint32_t _pending = 0;
};

class TunnelPair
{
public:
    explicit TunnelPair(int receive_buffer = 0)
    {
        // Without a namespace of its own (not root) the thread stays in the machine's.
        if(_ns.Unshared() && !_SetUpNamespace())
            return;
        in_namespace = _ns.Unshared();
        bool started = _ns.Run(
            [&]
            {
                _a = std::make_unique<jxq::NetworkServiceCore>();
                _b = std::make_unique<jxq::NetworkServiceCore>();
                return _a->Start("a", 0, {}, jxq::NETSVC_MLT, {}, nullptr, receive_buffer) &&
                       _b->Start("b", 0, {}, jxq::NETSVC_MLT, {}, nullptr, receive_buffer);
            });
        if(!started)
            return;
        B().SetIncomingConnectionCallback(mlt_test::APP, &_app);
        jxq::NodeAccessPoints none{};
        handle = A().OpenTunnel(mlt_test::InfoForB(&confirmations), none, "from-a");
        jxq::NetworkAddress b;
        b.SetIPv4(jxq::IPv4{htonl(INADDR_LOOPBACK), htons(uint16_t(_b->GetUdpPort()))});
        A().AddTunnelAccessPoint(handle, b);
        _connected = confirmations.WaitConnected(std::chrono::seconds(10));
    }
    ~TunnelPair()
    {
        // Closed first, so no tunnel sends on a socket its core is closing.
        if(_a && _a->GetMultiLinkTunnels())
            A().CloseTunnel(handle);
        _ns.Run(
            [&]
            {
                _a.reset();
                _b.reset();
            });
    }
    TunnelPair(const TunnelPair&) = delete;
    TunnelPair& operator=(const TunnelPair&) = delete;

    bool Connected() const { return _connected; }
    jxq::MultiLinkTunnels& A() { return *_a->GetMultiLinkTunnels(); }
    jxq::MultiLinkTunnels& B() { return *_b->GetMultiLinkTunnels(); }
    // B's handle of the tunnel it accepted from A.
    jxq::MLT_TUNNEL_HANDLE HandleOnB()
    {
        return B().GetTunnelHandle(mlt_test::TestUid(), mlt_test::Device(0xAA));
    }
    std::shared_ptr<jxq::MLT_Tunnel> TunnelOfA() { return A()._FindTunnelFromHandle(handle); }
    const char* Where() const { return in_namespace ? "loopback in a namespace" : "host loopback"; }
    // From now on A's tunnel sends bare packets of `size` bytes instead of its messages.
    void UseRawPackets(uint16_t size)
    {
        _raw = std::make_unique<RawReliableSource>(confirmations, size);
        TunnelOfA()->_SetQueuedDataSource(_raw.get());
    }
    void SendRawPackets(uint32_t packets)
    {
        std::shared_ptr<jxq::MLT_Tunnel> tunnel = TunnelOfA();
        os::CriticalSection::Holder hold(tunnel->GetLock());
        _raw->Add(packets);
        tunnel->_SendQueuedData();
    }

    Confirmations confirmations, b_confirmations; // A's and B's; outlive the cores
    jxq::MLT_TUNNEL_HANDLE handle;
    bool in_namespace = false;

private:
    // Loopback up, and a veth pair with an address: the cores tick their modules only while they
    // see a network besides loopback. The traffic itself goes over loopback.
    bool _SetUpNamespace()
    {
        return _ns.Sh("ip link set lo up") && _ns.Sh("ip link add q0 type veth peer name q1") &&
               _ns.Sh("ip addr add 10.99.0.1/24 dev q0") && _ns.Sh("ip link set q0 up") &&
               _ns.Sh("ip link set q1 up");
    }

    mlt_test::TestApp _app{&b_confirmations};
    fabric::NamespaceThread _ns;
    std::unique_ptr<RawReliableSource> _raw; // outlives A's tunnel
    std::unique_ptr<jxq::NetworkServiceCore> _a, _b;
    bool _connected = false;
};
} // namespace mlt_test
