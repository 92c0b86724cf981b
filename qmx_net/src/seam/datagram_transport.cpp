#include "qmx_net/src/seam/datagram_transport.h"

namespace jxq
{
TransportSocket::~TransportSocket() { TransportSocket::Close(); }

bool TransportSocket::Bind(const sockaddr& addr, socklen_t len)
{
    Close();
    return _transport->Bind(*this, addr, len);
}

void TransportSocket::Close() { _transport->Close(*this); }

bool TransportSocket::IsOpen() const { return _transport->IsOpen(*this); }

uint16_t TransportSocket::GetBoundPort() const { return _transport->GetBoundPort(*this); }

bool TransportSocket::SetReceiveBufferSize(int bytes)
{
    return _transport->SetReceiveBufferSize(*this, bytes);
}

bool TransportSocket::__SendTo(const void* data, uint32_t len, const sockaddr& to, socklen_t to_len)
{
    return _transport->SendTo(*this, data, len, to, to_len);
}

namespace
{
class SystemPump : public DatagramTransport::Pump
{
    inet::DatagramPump<TransportSocket> _pump;

public:
    bool Init(uint32_t buffer_size, uint32_t threads) { return _pump.Init(buffer_size, threads); }
    bool Add(TransportSocket& socket) override { return _pump.AddObject(&socket); }
    void Remove(TransportSocket& socket) override { _pump._RemoveObject(socket.GetHandle()); }
    void Terminate() override { _pump.Term(); }
    bool IsTerminated() const override { return _pump.IsTerminated(); }
};
} // namespace

std::unique_ptr<DatagramTransport::Pump> SystemTransport::StartPump(uint32_t buffer_size, uint32_t threads)
{
    auto pump = std::make_unique<SystemPump>();
    if(!pump->Init(buffer_size, threads))
        return nullptr;
    return pump;
}

bool SystemTransport::Bind(TransportSocket& socket, const sockaddr& addr, socklen_t len)
{
    inet::DatagramSocket& s = socket;
    if(addr.sa_family == AF_INET6 && len >= socklen_t(sizeof(sockaddr_in6)))
        return s.Create(reinterpret_cast<const sockaddr_in6&>(addr));
    if(addr.sa_family == AF_INET && len >= socklen_t(sizeof(sockaddr_in)))
        return s.Create(reinterpret_cast<const sockaddr_in&>(addr));
    errno = EAFNOSUPPORT;
    return false;
}

void SystemTransport::Close(TransportSocket& socket) { socket.inet::Socket::Close(); }

bool SystemTransport::IsOpen(const TransportSocket& socket) const { return socket.IsValid(); }

uint16_t SystemTransport::GetBoundPort(const TransportSocket& socket) const { return socket.GetBindPort(); }

bool SystemTransport::SetReceiveBufferSize(TransportSocket& socket, int bytes)
{
    return socket.SetBufferSize(bytes, true);
}

bool SystemTransport::SendTo(TransportSocket& socket, const void* data, uint32_t len, const sockaddr& to,
                             socklen_t to_len)
{
    inet::DatagramSocket& s = socket;
    return s.__SendTo(data, len, &to, int(to_len));
}
} // namespace jxq
