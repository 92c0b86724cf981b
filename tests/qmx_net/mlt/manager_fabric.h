#pragma once
// mlt_test::ManagerFabric: two cores with the tunnel module on the datagram fabric, each host on
// the paths 10.0.1.0/24 and 10.0.2.0/24; A opens a tunnel of app 9 to B, whose app callback
// (TestApp) accepts the connection data "from-a".
#include "qmx_net/src/mlt/mlt.h"
#include "qmx_net/src/mlt/mlt_incoming_packet_parser.h"
#include "qmx_net/src/mlt/mlt_outgoing_packet_synthesizer.h"
#include "qmx_net/src/packet.h"
#include "tests/qmx_net/mlt/tunnel_fabric.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace mlt_test
{
using jxq::MLT_TUNNEL_HANDLE;

// TunnelEvents that also keeps the messages received and how each sent one ended.
class MessageEvents : public TunnelEvents
{
public:
    void OnMessageReceived(const uint8_t* data, uint32_t length) override
    {
        std::lock_guard<std::mutex> hold(_message_lock);
        received.emplace_back(data, data + length);
    }
    void OnMessageSent(void* context, bool delivered) override
    {
        std::lock_guard<std::mutex> hold(_message_lock);
        sent.emplace_back(context, delivered);
    }
    std::vector<std::vector<uint8_t>> received;
    std::vector<std::pair<void*, bool>> sent;

private:
    std::mutex _message_lock;
};

constexpr uint8_t APP = 9;

inline jxq::DhtAddress Device(uint8_t fill)
{
    jxq::DhtAddress d;
    for(uint8_t& byte : d.Bytes)
        byte = fill;
    return d;
}

// What A opens a tunnel to B with: the test app, B's device, the test uid and key.
inline jxq::MLT_TunnelCreateInfo InfoForB(jxq::MLT_TunnelEventHandler* handler)
{
    jxq::MLT_TunnelCreateInfo info;
    info.app_id = APP;
    info.device = Device(0xBB);
    info.tunnel_uid = TestUid();
    info.cipher_key = TestKey();
    info.event_handler = handler;
    return info;
}

// B's side of an app: connection data "from-a" names the tunnel uid and A's device.
class TestApp : public jxq::MLT_AppCallback
{
public:
    explicit TestApp(jxq::MLT_TunnelEventHandler* handler) : _handler(handler) {}

    bool IdentifyIncomingConnection(void* data, uint32_t len, sec::DataBlock<32, false>* uid,
                                    jxq::DhtAddress* device) override
    {
        identified++;
        if(std::string(static_cast<const char*>(data), len) != "from-a")
            return false;
        *uid = TestUid();
        *device = Device(0xAA);
        return true;
    }
    bool ResolveIncomingConnection(void*, uint32_t, jxq::MLT_TunnelCreateInfo* info) override
    {
        resolved++;
        if(refuse)
            return false;
        info->cipher_key = TestKey();
        info->event_handler = _handler;
        return true;
    }

    std::atomic<int> identified{0}, resolved{0};
    bool refuse = false;

private:
    jxq::MLT_TunnelEventHandler* _handler;
};

// Two cores with the tunnel module, A opening a tunnel to B.
struct ManagerFabric
{
    ManagerFabric()
    {
        for(uint32_t path : {1u, 2u})
        {
            a.Add(mlt_test::PathAddress(path, 1) + "/24");
            b.Add(mlt_test::PathAddress(path, 2) + "/24");
        }
        start_ok = ca.Start("a", mlt_test::PORT, {}, jxq::NETSVC_MLT) &&
                   cb.Start("b", mlt_test::PORT, {}, jxq::NETSVC_MLT);
        ma = ca.GetMultiLinkTunnels();
        mb = cb.GetMultiLinkTunnels();
        if(mb)
            mb->SetIncomingConnectionCallback(APP, &app);
    }

    jxq::MLT_TunnelCreateInfo InfoForB() { return mlt_test::InfoForB(&ea); }
    MLT_TUNNEL_HANDLE Open(const char* connection_data = "from-a")
    {
        jxq::NodeAccessPoints none{};
        MLT_TUNNEL_HANDLE h = ma->OpenTunnel(InfoForB(), none, connection_data);
        ma->AddTunnelAccessPoint(h, TunnelFabric::B());
        return h;
    }
    bool RunUntilConnected(MLT_TUNNEL_HANDLE h)
    {
        for(int i = 0; i < 40 && !(ma->IsTunnelConnected(h) && mb->IsTunnelConnected({0})); i++)
            net.Run(50);
        return ma->IsTunnelConnected(h) && mb->IsTunnelConnected({0});
    }
    // A tunnel datagram with connection data, as A would send it, made with the given uid.
    void SendFromA(const sec::DataBlock<32, false>& uid, const std::string& connection_data, uint8_t app_id,
                   uint32_t destination = jxq::MLT_Packet::UNKNOWN_ID)
    {
        jxq::MLT_OutgoingPacketSynthesizer s;
        if(connection_data.empty())
            s.SetHeader(destination, jxq::MLT_Packet::UNKNOWN_ID, 1, jxq::MLT_Packet::UNKNOWN_SESSION, 0, 0);
        else
            s.SetHeaderWithConnectionData(destination, jxq::MLT_Packet::UNKNOWN_ID, connection_data.data(),
                                          uint16_t(connection_data.size()), app_id, 1,
                                          jxq::MLT_Packet::UNKNOWN_SESSION, 0, 0);
        jxq::PacketBuf<2016, 32> packet;
        ASSERT_TRUE(s.SynthesizePacket(packet, TestKey(), uid));
        jxq::PacketRecvContext context;
        context.sender = TunnelFabric::A();
        mb->_OnRecv(packet.Data(), packet.GetLength(), context);
    }

    // The handlers outlive the cores, whose tunnels call them until they are deleted.
    MessageEvents ea, eb;
    TestApp app{&eb};
    fabric::Fabric net{11};
    fabric::Host& a = net.AddHost({});
    fabric::Host& b = net.AddHost({});
    jxq::NetworkServiceCore& ca = net.AddCore(a);
    jxq::NetworkServiceCore& cb = net.AddCore(b);
    bool start_ok = false;
    jxq::MultiLinkTunnels* ma = nullptr;
    jxq::MultiLinkTunnels* mb = nullptr;
};

// Deciphers a tunnel datagram with the test key: true only when its tunnel data has this type and
// length, with the id that follows the type.
inline bool TunnelDataId(const uint8_t* datagram, uint32_t len, uint8_t type, uint16_t data_len, uint32_t& id)
{
    if(!len || datagram[0] != jxq::MLT_Packet::KIND)
        return false;
    jxq::MLT_IncomingPacketParser p(datagram, uint16_t(len));
    if(!p.ParseBody(TestKey()) || p.GetTunnelDataLen() != data_len || p.GetTunnelData()[8] != type)
        return false;
    std::memcpy(&id, p.GetTunnelData() + 9, 4);
    return true;
}

// A message body whose bytes differ with their place and the seed.
inline std::vector<uint8_t> Body(uint32_t length, uint8_t seed)
{
    std::vector<uint8_t> body(length);
    for(uint32_t i = 0; i < length; i++)
        body[i] = uint8_t(seed + i * 31 + (i >> 11));
    return body;
}

inline void* Context(uintptr_t n) { return reinterpret_cast<void*>(n); }

// Runs the fabric until A has heard how `count` messages ended (at most `ms`).
inline void RunUntilSent(ManagerFabric& f, size_t count, uint32_t ms)
{
    for(uint32_t t = 0; t < ms && f.ea.sent.size() < count; t += 100)
        f.net.Run(100);
}
} // namespace mlt_test
