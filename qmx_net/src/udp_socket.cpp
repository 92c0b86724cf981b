// The core's two sockets: opening with the port search, the receive path into the dispatcher, and
// the re-opening after a receive error.
#include "qmx_net/src/net_log.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/socket_creation.h"

namespace jxq
{
namespace
{
constexpr uint32_t REOPEN_PAUSE_MS = 1000;
constexpr uint32_t READD_PAUSE_MS = 500;
} // namespace

NetworkServiceCore::UdpSocket::UdpSocket(NetworkServiceCore& core, bool ipv6)
    : TransportSocket(*core._seam.transport), _core(&core), _ipv6(ipv6)
{
}

bool NetworkServiceCore::UdpSocket::Create(int port, bool ipv6, int receive_buffer_size)
{
    _ipv6 = ipv6;
    _receive_buffer_size = receive_buffer_size;
    uint32_t bound = uint32_t(port);
    bool created =
        ipv6 ? _details::CreateSocket(inet::InetAddrT<sockaddr_in6>(), *this, bound, receive_buffer_size)
             : _details::CreateSocket(inet::InetAddr(), *this, bound, receive_buffer_size);
    // A failed re-opening tries the port asked for again.
    _port = created ? bound : uint32_t(port);
    return created;
}

void NetworkServiceCore::UdpSocket::OnRecv(inet::Datagram* d)
{
    if(!d)
        return _Reopen();
    if(d->length <= 0)
        return;
    PacketRecvContext context;
    context.sender.SetSocketAddress(&d->addr.sa, d->addr_len);
    _core->_Dispatch(d->buffer, uint32_t(d->length), context, {d->buffer, DATAGRAM_MAX});
}

// On the receive thread that saw the error; the other receive threads go on meanwhile. The old
// port comes first, since the stored port is the bound one. A stop ends every wait here.
void NetworkServiceCore::UdpSocket::_Reopen()
{
    NetworkServiceCore& core = *_core;
    auto stopping = [&] { return core._exit.load() || !core._pump || core._pump->IsTerminated(); };
    if(stopping())
        return;
    core._pump->Remove(*this);
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_WARNING,
            rt::String_Ref("[NET]: OnRecv: socket failed, re-opening"));
    while(!Create(int(GetPort()), _ipv6, _receive_buffer_size))
        if(stopping() || !core._seam.clock->Sleep(REOPEN_PAUSE_MS, core._exit) || stopping())
            return;
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_WARNING,
            rt::String_Ref("[NET]: OnRecv: socket re-opened"));
    while(!core._pump->Add(*this))
        if(stopping() || !core._seam.clock->Sleep(READD_PAUSE_MS, core._exit) || stopping())
            return;
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_WARNING,
            rt::String_Ref("[NET]: OnRecv: socket receiving again"));
}
} // namespace jxq
